/*
 * Implements the relay 2 aquastat section. getJsonObject builds JSON from the fields,
 * loadFromJsonObject writes a section back through the setters, and loadDefaults sets the factory
 * values. Each public method here first takes a hold on the lock given to the constructor.
 */
#include "src/settings/RelayTwoSettings.h"

#include "src/settings/SettingsJson.h"

RelayTwoSettings::RelayTwoSettings(const SettingsLock& lock) : lock_(lock) {}

unsigned int RelayTwoSettings::getUseThermostatsBitfield() const {
  auto hold = lock_.hold();
  // Thermostats Z1 and Z3 in use give bits 0 and 2, that is 5.
  return aquastatThermostatBitfield(useThermostat1_, useThermostat2_, useThermostat3_, useThermostat4_);
}

Json::Value RelayTwoSettings::getJsonObject() {
  auto hold = lock_.hold();
  // The member object is updated in place and a copy returned, so any key it already held and not
  // written here would stay in it; the mode goes out as its integer value.
  jsonObject_["onTemperature"] = onTemperature_;
  jsonObject_["offTemperature"] = offTemperature_;
  jsonObject_["temperatureSensorNumber"] = temperatureSensorNumber_;
  jsonObject_["hysteresis"] = hysteresis_;
  jsonObject_["useThermostats"] = useThermostats_;
  jsonObject_["useThermostat1"] = useThermostat1_;
  jsonObject_["useThermostat2"] = useThermostat2_;
  jsonObject_["useThermostat3"] = useThermostat3_;
  jsonObject_["useThermostat4"] = useThermostat4_;
  jsonObject_["aquastatMode"] = static_cast<int>(aquastatMode_);
  return jsonObject_;
}

std::string RelayTwoSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int RelayTwoSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // A missing key loads 0 or false, not the value loadDefaults would set: a section without
    // "onTemperature" leaves the on temperature at 0.
    setTemperatureSensorNumber(json.get("temperatureSensorNumber", 0).asInt());
    setOnTemperature(json.get("onTemperature", 0).asInt());
    setOffTemperature(json.get("offTemperature", 0).asInt());
    setHysteresis(json.get("hysteresis", 0).asInt());
    setUseThermostats(json.get("useThermostats", false).asBool());
    // Read back from the field just set, so the four flags below follow the stored master flag.
    bool useThermostats = isUseThermostats();
    setUseThermostat1(useThermostats && json.get("useThermostat1", false).asBool());
    setUseThermostat2(useThermostats && json.get("useThermostat2", false).asBool());
    setUseThermostat3(useThermostats && json.get("useThermostat3", false).asBool());
    setUseThermostat4(useThermostats && json.get("useThermostat4", false).asBool());
    setAquastatMode(static_cast<AquastatMode>(json.get("aquastatMode", 0).asInt()));
  } catch (const Json::Exception& error) {
    // A value of the wrong type throws from its as-conversion; fields set before it keep their new
    // values, and -1 is returned.
    SettingsJson::reportLoadError(error, "int RelayTwoSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// The system type is ignored. Every system gets 160 and 150 for on and off, sensor index 1 (T2)
// and hysteresis 5.
int RelayTwoSettings::loadDefaults(SystemSettings::SystemType) {
  auto hold = lock_.hold();
  setOnTemperature(160);
  setOffTemperature(150);
  setTemperatureSensorNumber(1);
  setHysteresis(5);
  setUseThermostats(false);
  setUseThermostat1(false);
  setUseThermostat2(false);
  setUseThermostat3(false);
  setUseThermostat4(false);
  setAquastatMode(AQUASTAT_HEATING_MODE);
  return 0;
}
