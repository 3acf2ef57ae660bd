/*
 * Serializes, loads and resets the relay-three settings, and derives a thermostat bitfield and a
 * high-limit test from them. Each of these public steps takes one hold on the lock and then goes
 * through the setters, so a load or reset writes all its fields under that one hold. Both embedded
 * timers are built with the same lock and are loaded or reset first. getJsonObject fills the
 * cached object and returns a copy, and getAsJsonString serializes that copy. Loads fall back to
 * per-key defaults; loadDefaults applies fixed factory values and then picks the mode by system
 * type.
 */
#include "src/settings/RelayThreeSettings.h"

#include <iostream>

#include "src/settings/SettingsJson.h"

// Both timers are given the lock this object keeps.
RelayThreeSettings::RelayThreeSettings(const SettingsLock& lock)
    : relayTimer1_(lock), relayTimer2_(lock), lock_(lock) {}

// Reads all four flags under one hold, so the bits come from one state.
unsigned int RelayThreeSettings::getUseThermostatsBitfield() const {
  auto hold = lock_.hold();
  return aquastatThermostatBitfield(useThermostat1_, useThermostat2_, useThermostat3_, useThermostat4_);
}

// Because the hysteresis lies below the limit, for a non-negative hysteresis the test reduces to
// temperature >= limit - hysteresis. Example: limit 160 and hysteresis 5 give true at 155.0 and
// false at 154.9. With a hysteresis of -5 the threshold becomes 165, but the > limit clause still
// returns true for anything above 160.
bool RelayThreeSettings::isHighLimitActive(float temperature) const {
  auto hold = lock_.hold();
  if (!useColdSensorHighLimitTemperature_) {
    return false;
  }
  // The whole-degree settings are widened to float, so fractional readings are compared without
  // truncation.
  float limit = static_cast<float>(coldSensorHighLimitTemperature_);
  float hysteresis = static_cast<float>(highLimitHysteresisTemperature_);
  return temperature > limit || temperature >= limit - hysteresis;
}

Json::Value RelayThreeSettings::getJsonObject() {
  auto hold = lock_.hold();
  // Enums are written as their integer values and cast back on load, so any integer read in is
  // written out unchanged.
  jsonObject_["relayThreeMode"] = static_cast<int>(relayThreeMode_);
  // Each timer fills its own nested object with its window and a day array.
  jsonObject_["relayTimer1"] = relayTimer1_.getJsonObject();
  jsonObject_["relayTimer2"] = relayTimer2_.getJsonObject();
  jsonObject_["maintainGasTankTemperature"] = maintainGasTankTemperature_;
  jsonObject_["gasTankRecoveryRate"] = gasTankRecoveryRate_;
  jsonObject_["gasTankSetTemperature"] = gasTankSetTemperature_;
  jsonObject_["gasTankGallonsPerDay"] = gasTankGallonsPerDay_;
  jsonObject_["aquastatOnTemperature"] = aquastatOnTemperature_;
  jsonObject_["aquastatOffTemperature"] = aquastatOffTemperature_;
  jsonObject_["aquastatTemperatureSensorNumber"] = aquastatTemperatureSensorNumber_;
  jsonObject_["aquastatHysteresis"] = aquastatHystersis_;
  jsonObject_["aquastatUseThermostats"] = aquastatUseThermostats_;
  jsonObject_["useThermostat1"] = useThermostat1_;
  jsonObject_["useThermostat2"] = useThermostat2_;
  jsonObject_["useThermostat3"] = useThermostat3_;
  jsonObject_["useThermostat4"] = useThermostat4_;
  jsonObject_["aquastatMode"] = static_cast<int>(aquastatMode_);
  jsonObject_["simpleDiffHotTemperatureSensorNumber"] = simpleDiffHotTemperatureSensorNumber_;
  jsonObject_["simpleDiffColdTemperatureSensorNumber"] = simpleDiffColdTemperatureSensorNumber_;
  jsonObject_["simpleDiffOnDifferentialTemperature"] = simpleDiffOnDifferentialTemperature_;
  jsonObject_["simpleDiffOffDifferentialTemperature"] = simpleDiffOffDifferentialTemperature_;
  jsonObject_["coldSensorHighLimitTemperature"] = coldSensorHighLimitTemperature_;
  jsonObject_["useColdSensorHighLimitTemperature"] = useColdSensorHighLimitTemperature_;
  jsonObject_["highLimitHysteresisTemperature"] = highLimitHysteresisTemperature_;
  jsonObject_["simpleDifferentialMode"] = static_cast<int>(simpleDifferentialMode_);
  jsonObject_["simpleDifferentialEnableTemperatureSensorNumber"] = simpleDifferentialEnableTemperatureSensorNumber_;
  jsonObject_["simpleDifferentialEnableTemperature"] = simpleDifferentialEnableTemperature_;
  jsonObject_["simpleDifferentialEnableTemperatureComparison"] =
      static_cast<int>(simpleDifferentialEnableTemperatureComparison_);
  // The times are seconds after midnight, written as integers (a negative
  // value posted by mistake must read back as it was written).
  jsonObject_["useRecircPrecharge1"] = useRecircPrecharge1_;
  jsonObject_["recircPrecharge1StartTime"] = recircPrecharge1StartTime_;
  jsonObject_["useRecircPrecharge2"] = useRecircPrecharge2_;
  jsonObject_["recircPrecharge2StartTime"] = recircPrecharge2StartTime_;
  jsonObject_["useRecircStandby1"] = useRecircStandby1_;
  jsonObject_["recircStandby1StartTime"] = recircStandby1StartTime_;
  jsonObject_["recircStandby1EndTime"] = recircStandby1EndTime_;
  jsonObject_["useRecircStandby2"] = useRecircStandby2_;
  jsonObject_["recircStandby2StartTime"] = recircStandby2StartTime_;
  jsonObject_["recircStandby2EndTime"] = recircStandby2EndTime_;
  jsonObject_["useRecircFlowSensor"] = useRecircFlowSensor_;
  jsonObject_["recircFlowSensorNumber"] = static_cast<int>(recircFlowSensorNumber_);
  jsonObject_["recircDemandTimeout"] = recircDemandTimeout_;
  jsonObject_["useRecircTemperatureSensor"] = useRecircTemperatureSensor_;
  jsonObject_["recircTemperatureSensorNumber"] = recircTemperatureSensorNumber_;
  jsonObject_["recircTemperatureSetpoint"] = recircTemperatureSetpoint_;
  return jsonObject_;
}

std::string RelayThreeSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

// Keys are read in a fixed order, and each setter runs as soon as its key is read. If a key throws
// (for example, a string where asInt is used, or json that is neither an object nor null), the
// fields before it keep their new values, the rest keep their old ones, and this returns -1.
// Missing keys take the inline defaults, which are mostly 0 or false rather than the loadDefaults
// values: a missing aquastatOnTemperature gives 0, not 120.
int RelayThreeSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // A missing relayThreeMode reads as 0, which is NONE.
    setRelayThreeMode(static_cast<RelayThreeMode>(json.get("relayThreeMode", 0).asInt()));
    // A timer reports and stops its own bad keys; the relay goes on.
    relayTimer1_.loadFromJsonObject(json.get("relayTimer1", Json::Value()));
    relayTimer2_.loadFromJsonObject(json.get("relayTimer2", Json::Value()));

    setMaintainGasTankTemperature(json.get("maintainGasTankTemperature", false).asBool());
    setGasTankRecoveryRate(json.get("gasTankRecoveryRate", 0).asInt());
    setGasTankSetTemperature(json.get("gasTankSetTemperature", 0).asInt());
    setGasTankGallonsPerDay(json.get("gasTankGallonsPerDay", 0).asInt());

    setAquastatOnTemperature(json.get("aquastatOnTemperature", 0).asInt());
    setAquastatOffTemperature(json.get("aquastatOffTemperature", 0).asInt());
    setAquastatTemperatureSensorNumber(json.get("aquastatTemperatureSensorNumber", 0).asInt());
    setAquastatHysteresis(json.get("aquastatHysteresis", 0).asInt());
    // The flag is stored before the thermostat keys are read, because the branch below tests it
    // through the getter.
    setAquastatUseThermostats(json.get("aquastatUseThermostats", false).asBool());
    std::cout << "isAquastatUseThermostats():" << (isAquastatUseThermostats() ? 1 : 0) << std::endl;
    // With thermostats off, the four per-zone flags are forced to false whatever the input holds.
    if (isAquastatUseThermostats()) {
      std::cout << "isAquastatUseThermostats(): true" << std::endl;
      setUseThermostat1(json.get("useThermostat1", false).asBool());
      setUseThermostat2(json.get("useThermostat2", false).asBool());
      setUseThermostat3(json.get("useThermostat3", false).asBool());
      setUseThermostat4(json.get("useThermostat4", false).asBool());
    } else {
      setUseThermostat1(false);
      setUseThermostat2(false);
      setUseThermostat3(false);
      setUseThermostat4(false);
      std::cout << "isAquastatUseThermostats(): false" << std::endl;
    }
    setAquastatMode(static_cast<AquastatMode>(json.get("aquastatMode", 0).asInt()));

    setSimpleDiffHotTemperatureSensorNumber(json.get("simpleDiffHotTemperatureSensorNumber", 0).asInt());
    setSimpleDiffColdTemperatureSensorNumber(json.get("simpleDiffColdTemperatureSensorNumber", 0).asInt());
    setSimpleDiffOnDifferentialTemperature(json.get("simpleDiffOnDifferentialTemperature", 0).asInt());
    setSimpleDiffOffDifferentialTemperature(json.get("simpleDiffOffDifferentialTemperature", 0).asInt());
    // The limit and its enable flag are separate keys. isHighLimitActive reads both, together with
    // the hysteresis loaded just after them.
    setColdSensorHighLimitTemperature(json.get("coldSensorHighLimitTemperature", 0).asInt());
    setUseColdSensorHighLimitTemperature(json.get("useColdSensorHighLimitTemperature", false).asBool());
    setHighLimitHysteresisTemperature(json.get("highLimitHysteresisTemperature", 0).asInt());
    setSimpleDifferentialMode(static_cast<SimpleDifferentialMode>(json.get("simpleDifferentialMode", 0).asInt()));
    setSimpleDifferentialEnableTemperatureSensorNumber(
        json.get("simpleDifferentialEnableTemperatureSensorNumber", 0).asInt());
    setSimpleDifferentialEnableTemperature(json.get("simpleDifferentialEnableTemperature", 0).asInt());
    setSimpleDifferentialEnableTemperatureComparison(static_cast<SimpleDifferentialEnableTemperatureComparison>(
        json.get("simpleDifferentialEnableTemperatureComparison", 0).asInt()));

    // The recirculation times are read with asInt, passed on as time_t, and narrowed back to int
    // by the setters.
    setUseRecircPrecharge1(json.get("useRecircPrecharge1", false).asBool());
    setRecircPrecharge1StartTime(json.get("recircPrecharge1StartTime", 0).asInt());
    setUseRecircPrecharge2(json.get("useRecircPrecharge2", false).asBool());
    setRecircPrecharge2StartTime(json.get("recircPrecharge2StartTime", 0).asInt());
    setUseRecircStandby1(json.get("useRecircStandby1", false).asBool());
    setRecircStandby1StartTime(json.get("recircStandby1StartTime", 0).asInt());
    setRecircStandby1EndTime(json.get("recircStandby1EndTime", 0).asInt());
    setUseRecircStandby2(json.get("useRecircStandby2", false).asBool());
    setRecircStandby2StartTime(json.get("recircStandby2StartTime", 0).asInt());
    setRecircStandby2EndTime(json.get("recircStandby2EndTime", 0).asInt());
    setUseRecircFlowSensor(json.get("useRecircFlowSensor", false).asBool());
    // The default of 1 here is VFS_FLOW_SENSOR.
    setRecircFlowSensorNumber(static_cast<FlowSensorType>(json.get("recircFlowSensorNumber", 1).asInt()));
    setRecircDemandTimeout(json.get("recircDemandTimeout", 5).asInt());
    setUseRecircTemperatureSensor(json.get("useRecircTemperatureSensor", false).asBool());
    setRecircTemperatureSensorNumber(json.get("recircTemperatureSensorNumber", 2).asInt());
    // Whole degrees: a fraction in the input is dropped.
    setRecircTemperatureSetpoint(static_cast<float>(json.get("recircTemperatureSetpoint", 110).asInt()));
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int RelayThreeSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// The timers are reset first. Every other field except the mode then takes a single factory value
// whatever the type; only relayThreeMode depends on it. The recirculation fields are left as they
// are.
int RelayThreeSettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  relayTimer1_.loadDefaults(type);
  relayTimer2_.loadDefaults(type);

  setMaintainGasTankTemperature(true);
  setGasTankRecoveryRate(74);
  setGasTankSetTemperature(120);
  setGasTankGallonsPerDay(80);
  setAquastatOnTemperature(120);
  setAquastatOffTemperature(110);
  setAquastatTemperatureSensorNumber(1);
  setAquastatHysteresis(5);
  setAquastatUseThermostats(false);
  setUseThermostat1(false);
  setUseThermostat2(false);
  setUseThermostat3(false);
  setUseThermostat4(false);
  setAquastatMode(AQUASTAT_HEATING_MODE);
  setSimpleDiffHotTemperatureSensorNumber(0);
  setSimpleDiffColdTemperatureSensorNumber(1);
  setSimpleDiffOnDifferentialTemperature(20);
  setSimpleDiffOffDifferentialTemperature(5);
  // A limit of 160 with a hysteresis of 5 makes isHighLimitActive true from 155 degrees.
  setColdSensorHighLimitTemperature(160);
  setUseColdSensorHighLimitTemperature(true);
  setHighLimitHysteresisTemperature(5);
  setSimpleDifferentialMode(ALWAYS);
  setSimpleDifferentialEnableTemperatureSensorNumber(1);
  setSimpleDifferentialEnableTemperature(160);
  setSimpleDifferentialEnableTemperatureComparison(GREATER_THAN);

  // ZCOM starts in timer mode; the five loop types listed start with the relay off.
  switch (type) {
    case SystemSettings::ZCOM:
      setRelayThreeMode(TIMER_MODE);
      break;
    case SystemSettings::OPEN_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_COMMERCIAL:
    case SystemSettings::CLOSED_LOOP_COMBINATION:
    case SystemSettings::CLOSED_LOOP_POOL:
      setRelayThreeMode(NONE);
      break;
    // An unknown type is reported and leaves the mode as it was, while every field above has
    // already been reset. The return value is still 0.
    default:
      SettingsJson::reportUnknownSystemType();
      break;
  }
  return 0;
}
