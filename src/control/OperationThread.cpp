#include "src/control/OperationThread.h"

#include <iostream>

#include "platform/ServiceNotifier.h"
#include "src/app/Zephyrix.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SystemSettings.h"

namespace {
// Reads the sensor afresh and reports whether that reading is out of range.
bool readsFaulted(TemperatureSensor* sensor) {
  sensor->getTemperature(false);
  return sensor->isFaulted();
}
}  // namespace

void OperationThread::onStartHandler() {
  std::cout << "OperationThread started: " << std::endl;
  for (;;) {
    passTiming_.passStarted();
    runOnePass();
    if (passObserver_) {
      passObserver_();
    }
    passTiming_.passEnded();
    sleep(1);
  }
}

void OperationThread::onStopHandler() { std::cout << "OperationThread stopped: " << std::endl; }

void OperationThread::runOnePass() {
  TemperatureSensor* collector = application->getTemperatureSensor(Zephyrix::T1);
  float collectorTemperature = collector->getTemperature(false);
  bool collectorFaulted = collector->isFaulted();
  solarController_.updateCollectorHighLimit(collectorTemperature, collectorFaulted);
  // While the override runs the outputs are the user's; it only times out.
  application->getOverrideController()->runPass(
      [this, collectorTemperature, collectorFaulted] { runControllers(collectorTemperature, collectorFaulted); });
  application->getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR)->updateReading();
  alarmMonitor_.run(collectorTemperature, collectorFaulted, solarController_);
  // The service watchdog hears from the control loop itself: a controller
  // whose loop stalls stops pinging and is restarted.
  BlackLib::notifyServiceManager("WATCHDOG=1");
}

void OperationThread::runControllers(float collectorTemperature, bool collectorFaulted) {
  Settings* settings = application->getSettings();
  SystemSettings* system = settings->getSystemSettings();
  Relay* solarRelay = application->getRelay(Zephyrix::SOLAR_RELAY);
  VariableSpeedPump* collectorPump = application->getPump(Zephyrix::COLLECTOR_PUMP);
  TemperatureSensor* lowStorage = application->getTemperatureSensor(Zephyrix::T2);
  // Without solar control a commercial system's storage side has nothing to
  // move either: relay 2 and the storage pump stop with the collector side.
  auto stopSolar = [system](Zephyrix::OperationStatus status) {
    SolarController::stopCollectorSide();
    if (system->isCommercial()) SolarController::stopStorageSide();
    application->setOperationStatus(status);
  };
  if (collectorFaulted) {
    stopSolar(Zephyrix::T1_MALFUNCTION);
  } else if (solarController_.isFreezeRecirculationActive(collectorTemperature)) {
    // Freeze protection reads only the collector, so it runs whatever the
    // tank sensor does.
    solarRelay->close();
    collectorPump->setPercentSpeed(VariableSpeedPump::MAXIMUM_SPEED);
    application->setOperationStatus(Zephyrix::FREEZE_RECIRC);
  } else if (readsFaulted(lowStorage)) {
    // T2 is read afresh here, so a tank sensor that has just failed never
    // drives relay 1 for a pass on its bad reading.
    stopSolar(Zephyrix::T2_MALFUNCTION);
  } else if (solarController_.isCollectorProtectionHolding()) {
    // A stagnating collector: pumping now would flash the fluid to steam and
    // cook the glycol, so the loop waits until the collector has cooled.
    stopSolar(Zephyrix::COLLECTOR_HIGH_LIMIT);
  } else if (system->isCommercial()) {
    if (settings->getOperationSettings()->getAdvancedSystemSettings()->isUseLegacyVariableSpeedControl()) {
      solarController_.runLegacyCommercialController(collectorTemperature);
    } else {
      solarController_.runCommercialController(collectorTemperature);
    }
  } else {
    solarController_.runDifferentialController(collectorTemperature);
  }

  // Relays 2 and 3 keep their own control whatever happened on relay 1.
  if (system->getSystemType() == SystemSettings::CLOSED_LOOP_COMBINATION) {
    aquastatController_.run(application->getRelay(Zephyrix::RELAY2));
  }
  runRelayThree();
}

void OperationThread::runRelayThree() {
  Relay* relay = application->getRelay(Zephyrix::RELAY3);
  switch (application->getSettings()->getOperationSettings()->getRelayThreeSettings()->getRelayThreeMode()) {
    case RelayThreeSettings::NONE:
      relay->open();
      break;
    case RelayThreeSettings::GAS_MODE:
      relayThreeController_.runGasTankController();
      break;
    case RelayThreeSettings::TIMER_MODE:
      relayThreeController_.runTimerRelay(relay);
      break;
    case RelayThreeSettings::AQUASTAT_MODE:
      aquastatController_.run(relay);
      break;
    case RelayThreeSettings::SIMPLE_DIFFERENTIAL_MODE:
      relayThreeController_.runSimpleDifferentialController(solarController_.isHighLimitActive());
      break;
    case RelayThreeSettings::RECIRCULATION_MODE:
      relayThreeController_.runRecirculationController();
      break;
    default:
      // An unknown mode leaves relay 3 as it is.
      break;
  }
}
