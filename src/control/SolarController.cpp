/*
 * Runs the solar relay and, in commercial systems, the collector and storage loops. Each pass
 * reads the settings afresh and writes relays, pump speeds and the operation status. Vacation
 * cooling, the tank high limit, freeze recirculation and the collector high limit are latches kept
 * in members between passes, so one controller must serve every pass. The single-relay
 * differential controller and both commercial ones apply vacation first, then the tank high limit,
 * then the on/off differential. The commercial ones share that sequence in runCommercialCommonPart
 * and drive their pumps only when it returns true.
 */
#include "src/control/SolarController.h"

#include <algorithm>

#include "src/app/Zephyrix.h"
#include "src/control/ControlSensors.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"

namespace {
SolarRelaySettings* solarSettings() {
  return application->getSettings()->getOperationSettings()->getSolarRelaySettings();
}

AdvancedSystemSettings* advancedSettings() {
  return application->getSettings()->getOperationSettings()->getAdvancedSystemSettings();
}

float readTemperature(int number) { return application->getTemperatureSensor(number)->getTemperature(false); }

Relay* relay(int number) { return application->getRelay(number); }

VariableSpeedPump* pump(int number) { return application->getPump(number); }

void setStatus(Zephyrix::OperationStatus status) { application->setOperationStatus(status); }
}  // namespace

bool SolarController::isFreezeRecirculationActive(float collectorTemperature) {
  SolarRelaySettings* solar = solarSettings();
  // The latch sets at or below the freeze temperature and releases only above it plus
  // FREEZE_RELEASE_BAND; in between it keeps its last state. Turning the mode off, or an open-loop
  // system, clears it at once.
  float freezeTemperature = static_cast<float>(solar->getFreezeRecirculationTemperature());
  // An open-loop system circulates potable water through the collector:
  // pumping it in a frost would only cool the tank, so it drains instead.
  if (!solar->isUseFreezeRecirculationMode() ||
      application->getSettings()->getSystemSettings()->getSystemType() == SystemSettings::OPEN_LOOP_RESIDENTIAL) {
    freezeActive_ = false;
  } else if (collectorTemperature <= freezeTemperature) {
    freezeActive_ = true;
  } else if (freezeActive_ && collectorTemperature > freezeTemperature + FREEZE_RELEASE_BAND) {
    freezeActive_ = false;
  }
  return freezeActive_;
}

void SolarController::updateCollectorHighLimit(float collectorTemperature, bool collectorFaulted) {
  // A faulted collector reading leaves the latch as it was rather than setting or clearing it on a
  // bad value.
  if (collectorFaulted) return;
  SolarRelaySettings* solar = solarSettings();
  float limit = static_cast<float>(solar->getCollectorHighLimitTemperature());
  // A negative hysteresis would let the loop restart above the limit.
  float hysteresis = static_cast<float>(std::max(0, solar->getCollectorHighLimitHysteresisTemperature()));
  // For example, with limit 250 and hysteresis 20, it sets at 250, still holds at 240 and clears
  // below 230.
  if (collectorTemperature >= limit) {
    collectorHighLimitActive_ = true;
  } else if (collectorTemperature < limit - hysteresis) {
    collectorHighLimitActive_ = false;
  }
}

bool SolarController::isCollectorProtectionHolding() const {
  // The latch is updated whether or not the option is on; the option only decides whether it holds
  // the loop.
  return collectorHighLimitActive_ && solarSettings()->isUseCollectorHighLimit();
}

float SolarController::readTankTemperature() {
  float lowStorage = readTemperature(Zephyrix::T2);
  // With tank averaging off, T2 alone is used; with it on, the mean of T2 and T3.
  if (!solarSettings()->isUseTankAverage()) return lowStorage;
  return (lowStorage + readTemperature(Zephyrix::T3)) / 2.0f;
}

bool SolarController::runVacation(float tankTemperature, float differential, bool alsoRelayTwoAndPumps) {
  SolarRelaySettings* solar = solarSettings();
  // Returns true when vacation owns this pass, and callers then skip the rest. The pass that ends
  // vacation also returns true, after switching the vacation outputs off and reporting
  // NO_DIFFERENTIAL.
  if (!solar->isUseVacationMode()) return false;
  float vacationTemperature = static_cast<float>(solar->getVacationModeTemperature());
  float hysteresis = static_cast<float>(solar->getTankHighLimitHysteresisTemperature());
  if (vacationActive_) {
    // Cooling goes on while the tank is still warm and the collector clearly
    // colder than it.
    if (tankTemperature >= vacationTemperature && differential <= hysteresis - VACATION_MODE_DIFFERENTIAL) {
      setVacationOutputs(true, alsoRelayTwoAndPumps);
      setStatus(Zephyrix::VACATION);
    } else {
      vacationActive_ = false;
      setVacationOutputs(false, alsoRelayTwoAndPumps);
      setStatus(Zephyrix::NO_DIFFERENTIAL);
    }
    return true;
  }
  // Starts when the collector is more than VACATION_MODE_DIFFERENTIAL colder than the tank and the
  // tank has reached the vacation temperature plus the tank hysteresis. For example, with a
  // vacation temperature of 140 and a hysteresis of 5, it starts at 145 and can go on down to 140.
  if (differential < -VACATION_MODE_DIFFERENTIAL && tankTemperature >= vacationTemperature + hysteresis) {
    vacationActive_ = true;
    setVacationOutputs(true, alsoRelayTwoAndPumps);
    setStatus(Zephyrix::VACATION);
    return true;
  }
  return false;
}

bool SolarController::updateHighLimit(float tankTemperature, float differential) {
  SolarRelaySettings* solar = solarSettings();
  if (!solar->isUseTankHighLimit()) {
    highLimitActive_ = false;
    return false;
  }
  // This latch works like the simple differential's. It sets above the limit and clears below the
  // limit minus the hysteresis, or once the differential falls below the off differential. Turning
  // the option off clears it.
  float highLimit = static_cast<float>(solar->getTankHighLimitTemperature());
  float hysteresis = static_cast<float>(solar->getTankHighLimitHysteresisTemperature());
  float offDifferential = static_cast<float>(solar->getOffDifferentialTemperature());
  if (highLimitActive_ && (highLimit - hysteresis > tankTemperature || differential < offDifferential)) {
    highLimitActive_ = false;
  }
  if (tankTemperature > highLimit) highLimitActive_ = true;
  return highLimitActive_;
}

void SolarController::runDifferentialController(float collectorTemperature) {
  SolarRelaySettings* solar = solarSettings();
  Relay* solarRelay = relay(Zephyrix::SOLAR_RELAY);
  float tankTemperature = readTankTemperature();
  float differential = collectorTemperature - tankTemperature;

  // With drain-back, an open relay and a collector more than DRAINBACK_DIFFERENTIAL hotter than
  // the tank, the pass only reports DRAINBACK. It leaves the relay open and updates neither the
  // vacation latch nor the high-limit latch.
  if (solar->isUseDrainBack() && differential > DRAINBACK_DIFFERENTIAL && solarRelay->isOpen()) {
    setStatus(Zephyrix::DRAINBACK);
    return;
  }
  if (runVacation(tankTemperature, differential, false)) return;
  if (updateHighLimit(tankTemperature, differential)) {
    solarRelay->open();
    setStatus(Zephyrix::HIGH_LIMIT);
    return;
  }

  AdvancedSystemSettings* advanced = advancedSettings();
  // The speed is written before the on/off decision, so it is set even on passes that leave the
  // relay open.
  if (advanced->isUseVariableSpeedCollectorPump()) {
    pump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(static_cast<float>(advanced->getCollectorPumpSpeed()));
  }

  float onDifferential = static_cast<float>(solar->getOnDifferentialTemperature());
  float offDifferential = static_cast<float>(solar->getOffDifferentialTemperature());
  float usefulTemperature = static_cast<float>(solar->getUsefulCollectorTemperature());
  // The useful temperature gates only the switch-on: a running pump keeps
  // going while the differential stays above the off differential.
  if ((differential >= onDifferential && collectorTemperature >= usefulTemperature) ||
      (solarRelay->isClosed() && differential > offDifferential)) {
    solarRelay->close();
    setStatus(Zephyrix::DIFFERENTIAL_OPERATION);
  } else if (differential <= offDifferential || (solarRelay->isOpen() && differential < onDifferential)) {
    solarRelay->open();
    setStatus(Zephyrix::NO_DIFFERENTIAL);
  } else {
    // Reached only with the relay open, the differential at or above the on differential and the
    // collector below the useful temperature. For example, with on 12, off 4 and useful 100, a
    // collector at 95 with a differential of 15 lands here.
    solarRelay->open();
    setStatus(Zephyrix::NO_USEFUL_TEMP);
  }
}

void SolarController::setVacationOutputs(bool on, bool alsoRelayTwoAndPumps) {
  // Relay 1 always follows on. Relay 2 and the variable-speed pumps follow only when asked, as the
  // commercial controllers ask. A pump without variable speed is left untouched.
  auto apply = [on](Relay* r) {
    if (on) {
      r->close();
    } else {
      r->open();
    }
  };
  apply(relay(Zephyrix::RELAY1));
  if (!alsoRelayTwoAndPumps) return;
  apply(relay(Zephyrix::RELAY2));
  AdvancedSystemSettings* advanced = advancedSettings();
  float speed = on ? VACATION_ON_PWM_SPEED : VACATION_OFF_PWM_SPEED;
  if (advanced->isUseVariableSpeedCollectorPump()) pump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(speed);
  if (advanced->isUseVariableSpeedStoragePump()) pump(Zephyrix::STORAGE_PUMP)->setPercentSpeed(speed);
}

void SolarController::stopCollectorSide() {
  // Opens relay 1 and writes OFF_SPEED whether or not the collector pump is variable speed.
  relay(Zephyrix::RELAY1)->open();
  pump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(VariableSpeedPump::OFF_SPEED);
}

void SolarController::stopStorageSide() {
  // Opens relay 2 and writes OFF_SPEED whether or not the storage pump is variable speed.
  relay(Zephyrix::RELAY2)->open();
  pump(Zephyrix::STORAGE_PUMP)->setPercentSpeed(VariableSpeedPump::OFF_SPEED);
}

bool SolarController::runCommercialCommonPart(float collectorTemperature, CommercialVariant variant,
                                              float* differential) {
  // Returns true only when the differential is at or above the on differential and the collector
  // is above the useful temperature, leaving the pumps to the caller. Each false path has already
  // set or kept the outputs and the status. The differential is written through the pointer on
  // every path.
  SolarRelaySettings* solar = solarSettings();
  float tankTemperature = readTankTemperature();
  *differential = collectorTemperature - tankTemperature;

  if (runVacation(tankTemperature, *differential, true)) return false;
  if (updateHighLimit(tankTemperature, *differential)) {
    stopCollectorSide();
    stopStorageSide();
    setStatus(Zephyrix::HIGH_LIMIT);
    return false;
  }

  float usefulTemperature = static_cast<float>(solar->getUsefulCollectorTemperature());
  float onDifferential = static_cast<float>(solar->getOnDifferentialTemperature());
  float offDifferential = static_cast<float>(solar->getOffDifferentialTemperature());
  // Stops when the collector is not above the useful temperature or the differential is not above
  // the off differential. The storage side stops too in the mass-flow variant, or when its pump is
  // variable speed.
  if (!(collectorTemperature > usefulTemperature && *differential > offDifferential)) {
    stopCollectorSide();
    if (variant == CommercialVariant::MASS_FLOW || advancedSettings()->isUseVariableSpeedStoragePump()) {
      stopStorageSide();
    }
    // A collector exactly at the useful temperature reports NO_DIFFERENTIAL, since only a strictly
    // lower reading reports NO_USEFUL_TEMP.
    setStatus(collectorTemperature < usefulTemperature ? Zephyrix::NO_USEFUL_TEMP : Zephyrix::NO_DIFFERENTIAL);
    return false;
  }
  if (*differential < onDifferential) {
    // Between the thresholds the outputs stay as they are.
    if (variant == CommercialVariant::LEGACY) {
      setStatus(Zephyrix::DIFFERENTIAL_OPERATION);
    } else if (application->getOperationStatus() != Zephyrix::DIFFERENTIAL_OPERATION) {
      setStatus(Zephyrix::NO_DIFFERENTIAL);
    }
    return false;
  }
  return true;
}

float SolarController::legacyProportionalSpeed(float hotTemperature, float coldTemperature) {
  // 60 % at the desired difference across the exchanger, 10 % more per
  // degree above it; the pump itself saturates at 100 %.
  float speed =
      (LEGACY_IDEAL_FLOW + LEGACY_P_GAIN * (hotTemperature - coldTemperature - DESIRED_HX_TEMP_DIFF) / 100.0f) * 100.0f;
  // Only the lower bound LEGACY_MIN_ON_PWM_SPEED is applied here, so a cold side hotter than the
  // hot side still gets that minimum.
  return std::max(speed, LEGACY_MIN_ON_PWM_SPEED);
}

void SolarController::runLegacyCommercialController(float collectorTemperature) {
  float differential = 0.0f;
  if (!runCommercialCommonPart(collectorTemperature, CommercialVariant::LEGACY, &differential)) return;
  AdvancedSystemSettings* advanced = advancedSettings();

  // Fixed speed writes the configured speed. Otherwise the speed follows the two configured
  // exchanger sensors, and a missing sensor stops the collector side.
  if (advanced->isUseFixedSpeedControl()) {
    pump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(static_cast<float>(advanced->getCollectorPumpSpeed()));
    relay(Zephyrix::RELAY1)->close();
  } else {
    TemperatureSensor* hot =
        ControlSensors::temperatureSensor(advanced->getCollectorPumpHotTemperatureSensorNumber(), "Collector pump hot");
    TemperatureSensor* cold = ControlSensors::temperatureSensor(advanced->getCollectorPumpColdTemperatureSensorNumber(),
                                                                "Collector pump cold");
    if (hot == nullptr || cold == nullptr) {
      stopCollectorSide();
    } else {
      pump(Zephyrix::COLLECTOR_PUMP)
          ->setPercentSpeed(legacyProportionalSpeed(hot->getTemperature(false), cold->getTemperature(false)));
      relay(Zephyrix::RELAY1)->close();
    }
  }

  TemperatureSensor* storageCold =
      ControlSensors::temperatureSensor(advanced->getStoragePumpColdTemperatureSensorNumber(), "Storage pump cold");
  TemperatureSensor* storageHot = nullptr;
  // The storage hot sensor is needed only with a variable-speed storage pump. A fixed-speed pump
  // gets no speed written here, only its relay.
  if (advanced->isUseVariableSpeedStoragePump()) {
    storageHot =
        ControlSensors::temperatureSensor(advanced->getStoragePumpHotTemperatureSensorNumber(), "Storage pump hot");
  }
  if (storageCold == nullptr || (advanced->isUseVariableSpeedStoragePump() && storageHot == nullptr)) {
    stopStorageSide();
  } else {
    float storageColdTemperature = storageCold->getTemperature(false);
    if (storageColdTemperature > static_cast<float>(advanced->getLowestHxBypassTemperature())) {
      relay(Zephyrix::RELAY2)->close();
      if (storageHot != nullptr) {
        pump(Zephyrix::STORAGE_PUMP)
            ->setPercentSpeed(legacyProportionalSpeed(storageHot->getTemperature(false), storageColdTemperature));
      }
    } else {
      stopStorageSide();
    }
  }
  // Reports running even when the storage side or the collector side was stopped for a missing
  // sensor.
  setStatus(Zephyrix::DIFFERENTIAL_OPERATION);
}

float SolarController::computeMassFlowRampSpeed(float collectorTemperature, float differential) {
  AdvancedSystemSettings* advanced = advancedSettings();
  float glycolPercent = static_cast<float>(solarSettings()->getGlycolConcentration());
  // k1 blends the two constants by glycol share: for example, 30 % glycol weighs it as 0.3 of the
  // glycol constant plus 0.7 of the water constant.
  double k1 = glycolPercent / 100.0 * FLOW_CONTROL_K1_GLYCOL + (1.0 - glycolPercent / 100.0) * FLOW_CONTROL_K1_WATER;
  float loopTemperature = (collectorTemperature + readTemperature(Zephyrix::T6)) / 2.0f;
  // The loop temperature is the mean of the collector and T6. The density there turns volume flow
  // into mass flow for both the target and the measurement, and it is kept in a member.
  flowControlDensity_ = Energy::calculateDensityInLbsPerCubicFoot(loopTemperature, glycolPercent);
  float collectorArea = PLENAR_A_SQFT * static_cast<float>(advanced->getNumberOfPlenarA()) +
                        PLENAR_B_SQFT * static_cast<float>(advanced->getNumberOfPlenarB()) +
                        PLENAR_C_SQFT * static_cast<float>(advanced->getNumberOfPlenarC()) +
                        static_cast<float>(advanced->getCustomCollectorArea());
  float flowInGallonsPerMinute =
      application->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false);
  // The target mass flow grows with density, k1, collector area and the differential.
  targetMassFlowRate_ =
      static_cast<float>(flowControlDensity_ * k1 * collectorArea * (FLOW_CONTROL_K2 * differential / 60.0));
  massFlowRate_ = flowControlDensity_ * flowInGallonsPerMinute;
  massFlowError_ = massFlowRate_ - targetMassFlowRate_;

  // The pump speed read back from the output is the integrator: one step per
  // pass towards the target, never below the lowest running speed.
  float speed = pump(Zephyrix::COLLECTOR_PUMP)->getPercentSpeed();
  // An error of exactly zero leaves the speed unchanged. The clamp also lifts a speed read back
  // below MINIMUM_SPEED, such as a stopped pump, straight up to that minimum.
  if (massFlowError_ < 0.0f) {
    speed += CONTROL_RAMP_INCREMENT;
  } else if (massFlowError_ > 0.0f) {
    speed -= CONTROL_RAMP_INCREMENT;
  }
  return std::clamp(speed, VariableSpeedPump::MINIMUM_SPEED, VariableSpeedPump::MAXIMUM_SPEED);
}

void SolarController::runCommercialController(float collectorTemperature) {
  float differential = 0.0f;
  if (!runCommercialCommonPart(collectorTemperature, CommercialVariant::MASS_FLOW, &differential)) return;
  AdvancedSystemSettings* advanced = advancedSettings();

  // Without a variable-speed collector pump, only relay 1 is closed.
  if (advanced->isUseVariableSpeedCollectorPump()) {
    float speed = advanced->isUseFixedSpeedControl() ? static_cast<float>(advanced->getCollectorPumpSpeed())
                                                     : computeMassFlowRampSpeed(collectorTemperature, differential);
    pump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(speed);
  }
  relay(Zephyrix::RELAY1)->close();

  TemperatureSensor* storageCold =
      ControlSensors::temperatureSensor(advanced->getStoragePumpColdTemperatureSensorNumber(), "Storage pump cold");
  // With no sensor, both storage outputs stop. Below the lowest bypass temperature only relay 2
  // opens, and the storage pump keeps its last speed.
  if (storageCold == nullptr) {
    stopStorageSide();
  } else if (storageCold->getTemperature(false) < static_cast<float>(advanced->getLowestHxBypassTemperature())) {
    relay(Zephyrix::RELAY2)->open();
  } else {
    relay(Zephyrix::RELAY2)->close();
    pump(Zephyrix::STORAGE_PUMP)->setPercentSpeed(static_cast<float>(advanced->getStoragePumpSpeed()));
  }
  setStatus(Zephyrix::DIFFERENTIAL_OPERATION);
}
