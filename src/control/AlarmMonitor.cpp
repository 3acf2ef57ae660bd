/*
 * Turns the readings of each pass into alarm starts and ends in the application's alarm list. run
 * rereads T2 for its fault, passes on the collector fault given by the caller, checks the metering
 * flow sensor and copies the solar controller's high-limit state and any storage fault. Only the
 * no-flow alarm needs memory across passes: noFlowTiming_ and noFlowSince_ time how long relay 1
 * has stayed closed without flow.
 */
#include "src/control/AlarmMonitor.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "src/app/Zephyrix.h"
#include "src/control/Alarms.h"
#include "src/control/Relay.h"
#include "src/control/SolarController.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "utils/StorageFaults.h"
#include "utils/Time.h"

namespace {
SolarRelaySettings* solarSettings() {
  return application->getSettings()->getOperationSettings()->getSolarRelaySettings();
}

// The flow sensor the energy meter reads, or null when the settings say it
// is not fitted: a missing sensor reads no flow, which tells nothing.
FlowSensor* fittedMeteringFlowSensor() {
  SensorSettings* sensors = application->getSettings()->getSensorSettings();
  Zephyrix::FlowSensorType type = Zephyrix::getFlowSensorTypeFromSettings(sensors->getEnergyFlowSensorType());
  // A pulse type checks the pulse sensor's flag; any other type checks the Grundfos flag.
  bool fitted =
      type == Zephyrix::PULSE_FLOW_SENSOR ? sensors->isUsePulseFlowSensor() : sensors->isUseGrundfosFlowSensor();
  return fitted ? application->getFlowSensor(type) : nullptr;
}

std::string wholeDegrees(float fahrenheit) {
  std::ostringstream text;
  // The cast truncates toward zero: 180.9 gives "180 F" and -3.7 gives "-3 F".
  text << static_cast<long>(fahrenheit) << " F";
  return text.str();
}
}  // namespace

void AlarmMonitor::run(float collectorTemperature, bool collectorFaulted, const SolarController& solar) {
  Alarms* alarms = application->getAlarms();
  alarms->set(Alarms::T1_FAULT, collectorFaulted, "Collector sensor T1 reads out of range");
  TemperatureSensor* lowStorage = application->getTemperatureSensor(Zephyrix::T2);
  // The value is discarded; the fresh read makes isFaulted describe this pass.
  lowStorage->getTemperature(false);
  alarms->set(Alarms::T2_FAULT, lowStorage->isFaulted(), "Low storage sensor T2 reads out of range");
  checkNoFlow();
  checkCollectorHighLimit(collectorTemperature, solar);
  std::string storageFault = StorageFaults::describe();
  // Alarms::set keeps the message given at the start, so the fault text is the one seen then.
  alarms->set(Alarms::STORAGE_FAULT, !storageFault.empty(), "A kept file cannot be written: " + storageFault);
}

void AlarmMonitor::checkNoFlow() {
  FlowSensor* flow = fittedMeteringFlowSensor();
  bool noFlow = false;
  bool outOfRange = false;
  std::string name;
  if (flow != nullptr) {
    float reading = flow->getFlowRateInGallonsPerMinute(false);
    // A liters-per-minute sensor is converted to gallons before it is compared with the threshold.
    float gallonsPerMinute =
        flow->getUnits() == FlowSensor::litersPerMinute ? FlowSensor::convertLitersToGallons(reading) : reading;
    noFlow = application->getRelay(Zephyrix::SOLAR_RELAY)->isClosed() && gallonsPerMinute < NO_FLOW_GALLONS_PER_MINUTE;
    outOfRange = flow->isOutOfRange();
    name = flow->getName();
  }
  // With no fitted sensor outOfRange stays false, so the alarm ends instead of naming an empty
  // sensor.
  application->getAlarms()->set(Alarms::FLOW_SENSOR_FAULT, outOfRange, "Flow sensor " + name + " reads out of range");

  time_t now = Time().getEpochTime();
  // A clock set back restarts the wait rather than leaving it to run for the
  // time the clock jumped.
  if (!noFlow || !noFlowTiming_ || now < noFlowSince_) {
    noFlowSince_ = now;
  }
  noFlowTiming_ = noFlow;
  int minutes = solarSettings()->getNoFlowAlarmMinutes();
  // Zero or fewer minutes turns the alarm off. With 5 minutes and no flow since 10:00:00, the
  // first pass after 10:05:00 raises it; the 64-bit product cannot overflow.
  bool alarm = noFlow && minutes > 0 &&
               static_cast<std::int64_t>(now - noFlowSince_) > static_cast<std::int64_t>(minutes) * 60;
  application->getAlarms()->set(
      Alarms::NO_FLOW, alarm,
      "No flow with the solar pump on for over " + std::to_string(minutes) +
          " min: check the pump, the valves and the loop for air");
}

void AlarmMonitor::checkCollectorHighLimit(float collectorTemperature, const SolarController& solar) {
  SolarRelaySettings* settings = solarSettings();
  std::string message = "Collector T1 at " + wholeDegrees(collectorTemperature) + " reached its high limit of " +
                        wholeDegrees(static_cast<float>(settings->getCollectorHighLimitTemperature()));
  message += settings->isUseCollectorHighLimit() ? ": solar pump stopped" : " (collector protection is off)";
  // The alarm follows the controller's state whether protection is on or not; the message tells
  // which.
  application->getAlarms()->set(Alarms::COLLECTOR_HIGH_LIMIT, solar.isCollectorHighLimitActive(), message);
}
