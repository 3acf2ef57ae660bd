/*
 * Writes the advanced system settings into a JSON tree and loads them from posted JSON or from
 * defaults chosen by system type. getJsonObject, loadFromJsonObject and loadDefaults each hold the
 * settings lock for their whole run, so the fields are read or replaced together.
 */
#include "src/settings/AdvancedSystemSettings.h"

#include "src/settings/SettingsJson.h"

AdvancedSystemSettings::AdvancedSystemSettings(const SettingsLock& lock) : lock_(lock) {}

// Every field is written on each call, and the caller gets a copy of the refreshed tree.
Json::Value AdvancedSystemSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["lowestHxBypassTemperature"] = lowestHxBypassTemperature_;
  jsonObject_["useVariableSpeedCollectorPump"] = useVariableSpeedCollectorPump_;
  jsonObject_["useLegacyVariableSpeedControl"] = useLegacyVariableSpeedControl_;
  jsonObject_["useFixedSpeedControl"] = useFixedSpeedControl_;
  jsonObject_["collectorPumpHotTemperatureSensorNumber"] = collectorPumpHotTemperatureSensorNumber_;
  jsonObject_["collectorPumpColdTemperatureSensorNumber"] = collectorPumpColdTemperatureSensorNumber_;
  jsonObject_["collectorPumpSpeed"] = collectorPumpSpeed_;
  jsonObject_["useVariableSpeedStoragePump"] = useVariableSpeedStoragePump_;
  jsonObject_["storagePumpSpeed"] = storagePumpSpeed_;
  jsonObject_["storagePumpHotTemperatureSensorNumber"] = storagePumpHotTemperatureSensorNumber_;
  jsonObject_["storagePumpColdTemperatureSensorNumber"] = storagePumpColdTemperatureSensorNumber_;
  jsonObject_["numberOfPlenarA"] = numberOfPlenarA_;
  jsonObject_["numberOfPlenarB"] = numberOfPlenarB_;
  jsonObject_["numberOfPlenarC"] = numberOfPlenarC_;
  jsonObject_["customCollectorArea"] = customCollectorArea_;
  return jsonObject_;
}

std::string AdvancedSystemSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

// Fields are set in order. If a conversion throws, the fields before it keep their new values, the
// rest keep their old ones, and -1 is returned.
int AdvancedSystemSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // The web form posts these as plain numbers; asInt cuts a fraction toward
    // zero and refuses a value out of the int range.
    setLowestHxBypassTemperature(json.get("lowestHxBypassTemperature", 0).asInt());
    setUseVariableSpeedCollectorPump(json.get("useVariableSpeedCollectorPump", false).asBool());
    // A missing key takes the default written here. For useFixedSpeedControl that is true,
    // although loadDefaults sets it false.
    setUseLegacyVariableSpeedControl(json.get("useLegacyVariableSpeedControl", true).asBool());
    setUseFixedSpeedControl(json.get("useFixedSpeedControl", true).asBool());
    setCollectorPumpHotTemperatureSensorNumber(json.get("collectorPumpHotTemperatureSensorNumber", 0).asInt());
    setCollectorPumpColdTemperatureSensorNumber(json.get("collectorPumpColdTemperatureSensorNumber", 0).asInt());
    setCollectorPumpSpeed(json.get("collectorPumpSpeed", 75).asInt());
    setUseVariableSpeedStoragePump(json.get("useVariableSpeedStoragePump", false).asBool());
    setStoragePumpHotTemperatureSensorNumber(json.get("storagePumpHotTemperatureSensorNumber", 0).asInt());
    setStoragePumpColdTemperatureSensorNumber(json.get("storagePumpColdTemperatureSensorNumber", 0).asInt());
    setStoragePumpSpeed(json.get("storagePumpSpeed", 75).asInt());
    setNumberOfPlenarA(json.get("numberOfPlenarA", 0).asInt());
    setNumberOfPlenarB(json.get("numberOfPlenarB", 0).asInt());
    setNumberOfPlenarC(json.get("numberOfPlenarC", 0).asInt());
    // Any JSON number is accepted, so the area may be fractional.
    setCustomCollectorArea(json.get("customCollectorArea", 0.0).asFloat());
  } catch (const Json::Exception& error) {
    // A key of the wrong type, such as text where an int is wanted, lands here.
    SettingsJson::reportLoadError(error, "int AdvancedSystemSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// collectorPumpSpeed is not touched here: it keeps 75 or the last loaded value.
int AdvancedSystemSettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  setLowestHxBypassTemperature(35);
  setUseLegacyVariableSpeedControl(true);
  setUseFixedSpeedControl(false);
  setCollectorPumpHotTemperatureSensorNumber(6);
  setCollectorPumpColdTemperatureSensorNumber(5);
  setStoragePumpSpeed(75);
  setStoragePumpHotTemperatureSensorNumber(4);
  setStoragePumpColdTemperatureSensorNumber(3);
  setNumberOfPlenarA(0);
  setNumberOfPlenarB(0);
  setNumberOfPlenarC(0);
  setCustomCollectorArea(0.0f);

  // Only the two variable-speed flags depend on the type: ZCOM turns both on, and the listed loop
  // types turn both off. An unknown type is reported, leaves both flags as they were and still
  // returns 0.
  switch (type) {
    case SystemSettings::ZCOM:
      setUseVariableSpeedCollectorPump(true);
      setUseVariableSpeedStoragePump(true);
      break;
    case SystemSettings::OPEN_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_COMMERCIAL:
    case SystemSettings::CLOSED_LOOP_COMBINATION:
    case SystemSettings::CLOSED_LOOP_POOL:
      setUseVariableSpeedCollectorPump(false);
      setUseVariableSpeedStoragePump(false);
      break;
    default:
      SettingsJson::reportUnknownSystemType();
      break;
  }
  return 0;
}
