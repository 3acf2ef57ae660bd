/*
 * Runs relay 3 in its modes other than the aquastat, and switches the relay directly. Each call
 * reads its settings afresh from the application. The gas mode weighs the tank's heat above the
 * set temperature against the coming hour's draw. It calls the burner only in the last part of the
 * hour that the burner needs to recover. The simple differential and recirculation modes keep a
 * latch and hold end times in members between passes, so one controller object must serve every
 * pass for that hysteresis and those holds to work.
 */
#include "src/control/RelayThreeController.h"

#include <cmath>

#include "src/app/Zephyrix.h"
#include "src/control/ControlSensors.h"
#include "src/control/Relay.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "utils/Time.h"

namespace {
RelayThreeSettings* relayThreeSettings() {
  return application->getSettings()->getOperationSettings()->getRelayThreeSettings();
}

Relay* relayThree() { return application->getRelay(Zephyrix::RELAY3); }

// Heat held by the 75-gallon gas tank at the given temperature, BTU.
float tankEnergyInBtu(float specificHeat, float density, float temperature) {
  // Specific heat times density times temperature is heat per cubic foot, counted from 0 °F.
  // Dividing by gallons per cubic foot gives it per gallon, and multiplying by 75 gives the whole
  // tank. Only the difference of two such values is used.
  return static_cast<float>(specificHeat * density * temperature / static_cast<double>(Energy::GALLONS_PER_CUBIC_FOOT) *
                            RelayThreeController::GAS_TANK_GALLONS);
}
}  // namespace

void RelayThreeController::runGasTankController() {
  RelayThreeSettings* settings = relayThreeSettings();
  float setTemperature = static_cast<float>(settings->getGasTankSetTemperature());
  double recoveryRateInBtuPerHour = settings->getGasTankRecoveryRate() * 1000.0;
  float gallonsPerDay = static_cast<float>(settings->getGasTankGallonsPerDay());

  float upperTemperature = application->getTemperatureSensor(Zephyrix::T3)->getTemperature(false);
  float lowerTemperature = application->getTemperatureSensor(Zephyrix::T2)->getTemperature(false);
  // When T3 reads at or below GAS_TANK_MIN_TEMP, T2 alone stands for the tank. Otherwise the two
  // are averaged: for example, T3 140 and T2 100 give 120.
  float tankTemperature =
      upperTemperature > GAS_TANK_MIN_TEMP ? (upperTemperature + lowerTemperature) / 2.0f : lowerTemperature;

  const float water = 0.0f;
  // The second argument is the glycol share, as computeMassFlowRampSpeed passes it. Zero means the
  // tank holds plain water.
  float tankSpecificHeat = Energy::calculateSpecificHeatInBtuPerLbPerDegF(tankTemperature, water);
  float tankDensity = Energy::calculateDensityInLbsPerCubicFoot(tankTemperature, water);
  float setSpecificHeat = Energy::calculateSpecificHeatInBtuPerLbPerDegF(setTemperature, water);
  float setDensity = Energy::calculateDensityInLbsPerCubicFoot(setTemperature, water);
  // This is the heat held above what the tank would hold at the set temperature, and it is
  // negative while the tank is below the set point.
  float storedEnergy = tankEnergyInBtu(tankSpecificHeat, tankDensity, tankTemperature) -
                       tankEnergyInBtu(setSpecificHeat, setDensity, setTemperature);

  Time now;
  // This is the heat needed to bring the next hour's draw up to the set temperature, counted the
  // same way as storedEnergy. The hour passed on is the one after the current hour.
  float upcomingLoad =
      static_cast<float>(Energy::getUpcomingLoadInGallons(now.getHour() + 1, gallonsPerDay) * setSpecificHeat *
                         setDensity * setTemperature / static_cast<double>(Energy::GALLONS_PER_CUBIC_FOOT));
  int minutesLeftInHour = 60 - now.getMinute();
  // Without a recovery rate the burner can never catch up, so any shortfall
  // calls it at once (and nothing is divided by zero).
  bool withinRecoveryTime = true;
  if (recoveryRateInBtuPerHour > 0.0) {
    // Recovery time in minutes, plus the margin, truncated. For example, a 20000 BTU load at a
    // 40000 BTU/h rate needs 30 + 10 = 40 minutes, so a shortfall calls the burner once 40 or
    // fewer minutes remain, from minute 20 on.
    double recoveryMinutes = std::trunc(upcomingLoad / recoveryRateInBtuPerHour * 60.0 + GAS_RECOVERY_MARGIN_MINUTES);
    withinRecoveryTime = minutesLeftInHour <= recoveryMinutes;
  }

  // The maintain option closes the relay by itself whenever T3 is below GAS_TANK_MAINTAIN_TEMP,
  // even with enough heat stored. Nothing latches here: each pass decides afresh.
  if ((storedEnergy < upcomingLoad && withinRecoveryTime) ||
      (settings->isMaintainGasTankTemperature() && upperTemperature < GAS_TANK_MAINTAIN_TEMP)) {
    relayThree()->close();
  } else {
    relayThree()->open();
  }
}

void RelayThreeController::runTimerRelay(Relay* relay) {
  RelayThreeSettings* settings = relayThreeSettings();
  // Either timer being on closes the relay. The relay switched is the one passed in, not looked up
  // here.
  if (settings->getRelayTimer1().isOnNow() || settings->getRelayTimer2().isOnNow()) {
    relay->close();
  } else {
    relay->open();
  }
}

void RelayThreeController::runSimpleDifferentialController(bool solarHighLimitActive) {
  RelayThreeSettings* settings = relayThreeSettings();
  Relay* relay = relayThree();
  TemperatureSensor* hot =
      ControlSensors::temperatureSensor(settings->getSimpleDiffHotTemperatureSensorNumber(), "Simple differential hot");
  TemperatureSensor* cold = ControlSensors::temperatureSensor(settings->getSimpleDiffColdTemperatureSensorNumber(),
                                                              "Simple differential cold");
  // A sensor number that names no sensor gives null. With either sensor missing the relay opens,
  // and the high-limit latch keeps its last state.
  if (hot == nullptr || cold == nullptr) {
    relay->open();
    return;
  }
  float coldTemperature = cold->getTemperature(false);
  float differential = hot->getTemperature(false) - coldTemperature;

  bool enabled = false;
  // A mode not listed leaves enabled false, so the relay opens.
  switch (settings->getSimpleDifferentialMode()) {
    case RelayThreeSettings::ONLY_IF_SOLAR_ON:
      enabled = application->getRelay(Zephyrix::SOLAR_RELAY)->isClosed();
      break;
    case RelayThreeSettings::ONLY_IF_SOLAR_OFF_HIGH_LIMIT:
      enabled = solarHighLimitActive;
      break;
    case RelayThreeSettings::ONLY_ON_SENSOR_TEMPERATURE: {
      TemperatureSensor* enabling = ControlSensors::temperatureSensor(
          settings->getSimpleDifferentialEnableTemperatureSensorNumber(), "Simple differential enable");
      if (enabling != nullptr) {
        float enablingTemperature = enabling->getTemperature(false);
        float threshold = static_cast<float>(settings->getSimpleDifferentialEnableTemperature());
        // A missing enabling sensor leaves the mode disabled. Any comparison other than
        // GREATER_THAN means below the threshold. A reading equal to the threshold enables neither
        // way.
        enabled = settings->getSimpleDifferentialEnableTemperatureComparison() == RelayThreeSettings::GREATER_THAN
                      ? enablingTemperature > threshold
                      : enablingTemperature < threshold;
      }
      break;
    }
    case RelayThreeSettings::ALWAYS:
      enabled = true;
      break;
    default:
      break;
  }
  if (!enabled) {
    relay->open();
    return;
  }

  float offDifferential = static_cast<float>(settings->getSimpleDiffOffDifferentialTemperature());
  float onDifferential = static_cast<float>(settings->getSimpleDiffOnDifferentialTemperature());
  // The cold-side limit latches. It sets when the cold sensor exceeds the limit, and it clears
  // only once the cold sensor drops below the limit minus the hysteresis or the differential falls
  // below the off differential. With limit 160 and hysteresis 10, it sets at 161, still holds at
  // 155 and clears at 149. The set check runs after the clear, so a reading above the limit keeps
  // it set.
  if (settings->isUseColdSensorHighLimitTemperature()) {
    float highLimit = static_cast<float>(settings->getColdSensorHighLimitTemperature());
    float hysteresis = static_cast<float>(settings->getHighLimitHysteresisTemperature());
    if (simpleHighLimitActive_ && (highLimit - hysteresis > coldTemperature || differential < offDifferential)) {
      simpleHighLimitActive_ = false;
    }
    if (coldTemperature > highLimit) simpleHighLimitActive_ = true;
  } else {
    simpleHighLimitActive_ = false;
  }
  if (simpleHighLimitActive_) {
    relay->open();
    return;
  }

  // At or above the on differential the relay closes, and a closed relay stays closed while the
  // differential is above the off differential. Between the two an open relay stays open. For
  // example, with on 10 and off 4, a differential of 7 keeps whichever state the relay is in.
  if (differential >= onDifferential || (relay->isClosed() && differential > offDifferential)) {
    relay->close();
  } else if (differential < offDifferential || (relay->isOpen() && differential < onDifferential)) {
    relay->open();
  }
}

// For example, with length 180 and end 1180, the hold runs at now 1100. If the clock jumps back to
// 900, the 280 s left exceed 180 and the hold ends. An endTime of 0 never runs.
bool RelayThreeController::holdRuns(time_t& endTime, time_t now, time_t length) {
  // A hold that ends further ahead than its own length began in a future the
  // clock has since been set back from: it is over.
  if (endTime - now > length) endTime = 0;
  return now < endTime;
}

void RelayThreeController::runRecirculationController() {
  RelayThreeSettings* settings = relayThreeSettings();
  Relay* relay = relayThree();
  Time now;
  time_t nowSeconds = now.getEpochTime();

  if (settings->isUseRecircFlowSensor()) {
    // The configured low range is in litres per minute and is converted here to compare with the
    // gallons-per-minute reading. A flow must exceed it to count.
    float flowThreshold =
        static_cast<float>(application->getSettings()->getSensorSettings()->getGrundfosFlowLowRange()) *
        GALLONS_PER_LITER;
    // A flow type that names no flow sensor sees no flow.
    FlowSensor* flowSensor = ControlSensors::flowSensor(settings->getRecircFlowSensorNumber());
    bool flowDetected = flowSensor != nullptr && flowSensor->getFlowRateInGallonsPerMinute(false) > flowThreshold;
    // With a return sensor, demand needs both flow and a return temperature below the setpoint. No
    // hold is kept, so the relay falls back to the windows as soon as either fails.
    if (settings->isUseRecircTemperatureSensor()) {
      // A return sensor number that names no sensor gives no temperature
      // demand; the timed windows below still run.
      TemperatureSensor* returnSensor =
          ControlSensors::temperatureSensor(settings->getRecircTemperatureSensorNumber(), "Recirculation");
      if (returnSensor != nullptr && flowDetected &&
          returnSensor->getTemperature(false) < settings->getRecircTemperatureSetpoint()) {
        relay->close();
        return;
      }
    } else {
      // The demand timeout is set in minutes; a timeout of 5 gives 300 s. Each pass with flow
      // restarts that hold, so the relay stays closed until the timeout has passed since the last
      // flow.
      time_t demandTimeout = settings->getRecircDemandTimeout() * 60;
      if (flowDetected) {
        relay->close();
        recircFlowDetectEndTime_ = nowSeconds + demandTimeout;
        return;
      }
      if (holdRuns(recircFlowDetectEndTime_, nowSeconds, demandTimeout)) {
        relay->close();
        return;
      }
    }
  }

  // Reached whenever no flow demand holds the relay, including when the flow sensor is not used.
  if (recirculationWindowDemand(nowSeconds)) {
    relay->close();
  } else {
    relay->open();
  }
}

bool RelayThreeController::recirculationWindowDemand(time_t now) {
  RelayThreeSettings* settings = relayThreeSettings();
  Time localNow(now);
  // Windows are compared in seconds since local midnight, with both ends exclusive. A window whose
  // end is not after its start, such as one crossing midnight, never matches.
  time_t secondsSinceMidnight = localNow.getSecondsSinceMidnight();

  struct Window {
    bool used;
    time_t start;
    time_t end;
  };
  // Each pre-charge window lasts RECIRC_PRECHARGE_DURATION from its start time.
  const Window precharge[] = {
      {settings->isUseRecircPrecharge1(), settings->getRecircPrecharge1StartTime(),
       settings->getRecircPrecharge1StartTime() + RECIRC_PRECHARGE_DURATION},
      {settings->isUseRecircPrecharge2(), settings->getRecircPrecharge2StartTime(),
       settings->getRecircPrecharge2StartTime() + RECIRC_PRECHARGE_DURATION},
  };
  for (const Window& window : precharge) {
    if (window.used && window.start < secondsSinceMidnight && secondsSinceMidnight < window.end) return true;
  }

  const Window standby[] = {
      {settings->isUseRecircStandby1(), settings->getRecircStandby1StartTime(), settings->getRecircStandby1EndTime()},
      {settings->isUseRecircStandby2(), settings->getRecircStandby2StartTime(), settings->getRecircStandby2EndTime()},
  };
  for (const Window& window : standby) {
    if (!window.used || !(window.start < secondsSinceMidnight && secondsSinceMidnight < window.end)) continue;
    int minute = localNow.getMinute();
    // During minute 0 or 30 inside a standby window, every pass pushes the hold end
    // RECIRC_STANDBY_DEFAULT_DURATION ahead. The run therefore lasts from that minute until that
    // long after its last pass.
    if (minute == RECIRC_STANDBY_START_MINUTE1 || minute == RECIRC_STANDBY_START_MINUTE2) {
      recircStandbyEndTime_ = now + RECIRC_STANDBY_DEFAULT_DURATION;
      return true;
    }
    // One hold serves both standby windows and is checked only inside one, so leaving the window
    // ends a run early.
    if (holdRuns(recircStandbyEndTime_, now, RECIRC_STANDBY_DEFAULT_DURATION)) return true;
  }
  return false;
}
