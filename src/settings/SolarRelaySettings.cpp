/*
 * Keeps the solar relay parameters behind the tree's shared lock and moves them between the
 * members, a JSON object, the display's nine-field form and the factory values of each type.
 * getJsonObject writes every member into a cached object and returns a copy; loadFromJsonObject
 * reads a section back through the setters, with fallbacks for absent keys. loadFromDisplayCsv
 * builds a full candidate section from the current values and the form, passes it through
 * SettingsValidator::check, and only then loads it. loadDefaults first sets the values shared by
 * all types, then the five that depend on the type.
 */
#include "src/settings/SolarRelaySettings.h"

#include <iostream>

#include "src/settings/SettingsJson.h"
#include "src/settings/SettingsValidator.h"
#include "utils/CsvFields.h"

// Copying the lock shares its mutex, so this section locks together with the rest of the tree.
SolarRelaySettings::SolarRelaySettings(const SettingsLock& lock) : lock_(lock) {}

Json::Value SolarRelaySettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["onDifferentialTemperature"] = onDifferentialTemperature_;
  jsonObject_["useTankAverage"] = useTankAverage_;
  jsonObject_["offDifferentialTemperature"] = offDifferentialTemperature_;
  jsonObject_["glycolConcentration"] = glycolConcentration_;
  jsonObject_["tankHighLimitTemperature"] = tankHighLimitTemperature_;
  jsonObject_["useTankHighLimit"] = useTankHighLimit_;
  jsonObject_["tankHighLimitHysteresisTemperature"] = tankHighLimitHysteresisTemperature_;
  jsonObject_["usefulCollectorTemperature"] = usefulCollectorTemperature_;
  jsonObject_["vacationModeTemperature"] = vacationModeTemperature_;
  jsonObject_["useVacationMode"] = useVacationMode_;
  jsonObject_["freezeRecirculationTemperature"] = freezeRecirculationTemperature_;
  jsonObject_["useFreezeRecirculationMode"] = useFreezeRecirculationMode_;
  jsonObject_["useDrainBack"] = useDrainBack_;
  jsonObject_["useCollectorHighLimit"] = useCollectorHighLimit_;
  jsonObject_["collectorHighLimitTemperature"] = collectorHighLimitTemperature_;
  jsonObject_["collectorHighLimitHysteresisTemperature"] = collectorHighLimitHysteresisTemperature_;
  jsonObject_["noFlowAlarmMinutes"] = noFlowAlarmMinutes_;
  // Returns by value, so the caller's object does not alias the cached one outside the lock.
  return jsonObject_;
}

std::string SolarRelaySettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int SolarRelaySettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // An absent key falls back to 0 or false, except the three collector high-limit keys and
    // noFlowAlarmMinutes, which fall back to their DEFAULT_ constants. A value that asInt or
    // asBool cannot convert throws, and any keys set before it stay applied.
    setOnDifferentialTemperature(json.get("onDifferentialTemperature", 0).asInt());
    setUseTankAverage(json.get("useTankAverage", false).asBool());
    setOffDifferentialTemperature(json.get("offDifferentialTemperature", 0).asInt());
    setGlycolConcentration(json.get("glycolConcentration", 0).asInt());
    setTankHighLimitTemperature(json.get("tankHighLimitTemperature", 0).asInt());
    setUseTankHighLimit(json.get("useTankHighLimit", false).asBool());
    setTankHighLimitHysteresisTemperature(json.get("tankHighLimitHysteresisTemperature", 0).asInt());
    setUsefulCollectorTemperature(json.get("usefulCollectorTemperature", 0).asInt());
    setVacationModeTemperature(json.get("vacationModeTemperature", 0).asInt());
    setUseVacationMode(json.get("useVacationMode", false).asBool());
    setFreezeRecirculationTemperature(json.get("freezeRecirculationTemperature", 0).asInt());
    setUseFreezeRecirculationMode(json.get("useFreezeRecirculationMode", false).asBool());
    setUseDrainBack(json.get("useDrainBack", false).asBool());
    setUseCollectorHighLimit(json.get("useCollectorHighLimit", DEFAULT_USE_COLLECTOR_HIGH_LIMIT).asBool());
    setCollectorHighLimitTemperature(
        json.get("collectorHighLimitTemperature", DEFAULT_COLLECTOR_HIGH_LIMIT_TEMPERATURE).asInt());
    setCollectorHighLimitHysteresisTemperature(
        json.get("collectorHighLimitHysteresisTemperature", DEFAULT_COLLECTOR_HIGH_LIMIT_HYSTERESIS_TEMPERATURE)
            .asInt());
    setNoFlowAlarmMinutes(json.get("noFlowAlarmMinutes", DEFAULT_NO_FLOW_ALARM_MINUTES).asInt());
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int SolarRelaySettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

int SolarRelaySettings::loadFromDisplayCsv(const std::string& csv) {
  // The form's order is: on and off differentials, glycol, useful collector, vacation temperature,
  // vacation flag, tank high limit, its flag, drain-back.
  const int FIELDS = 9;
  int values[FIELDS];
  CsvFields fields(csv);
  for (int& value : values) {
    // The nine integers are read before the lock is taken; if fewer than nine integers can be
    // read, the form is refused and nothing changes.
    if (!fields.nextInteger(&value)) {
      return -1;
    }
  }
  // One step under the tree lock: no reader sees half of the form applied.
  auto hold = lock_.hold();
  Json::Value form;
  // The candidate is nested at the section's dotted path so the validator's solar rules apply to
  // it. It starts from every current value because check refuses a present section that lacks any
  // key.
  Json::Value& candidate = form["operationSettings"]["solarRelaySettings"];
  candidate = getJsonObject();
  candidate["onDifferentialTemperature"] = values[0];
  candidate["offDifferentialTemperature"] = values[1];
  candidate["glycolConcentration"] = values[2];
  candidate["usefulCollectorTemperature"] = values[3];
  candidate["vacationModeTemperature"] = values[4];
  // A flag is 0 or 1; any other number goes to the check as it came, which
  // refuses it.
  auto flag = [](int value) { return value == 0 || value == 1 ? Json::Value(value == 1) : Json::Value(value); };
  candidate["useVacationMode"] = flag(values[5]);
  candidate["tankHighLimitTemperature"] = values[6];
  candidate["useTankHighLimit"] = flag(values[7]);
  candidate["useDrainBack"] = flag(values[8]);
  // The same ranges as the web pages: a refused form changes nothing.
  std::string problem = SettingsValidator::check(form);
  if (!problem.empty()) {
    std::cerr << "solar form refused: " << problem << std::endl;
    return -1;
  }
  // Loads the candidate section, which holds every key, so no fallback of loadFromJsonObject is
  // used; the lock is still held, which makes the check and the load one step.
  return loadFromJsonObject(candidate);
}

int SolarRelaySettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  setUseTankAverage(false);
  setTankHighLimitTemperature(160);
  setUseTankHighLimit(true);
  setVacationModeTemperature(120);
  setUseVacationMode(false);
  setFreezeRecirculationTemperature(35);
  setUseFreezeRecirculationMode(true);
  setUseDrainBack(false);
  setUseCollectorHighLimit(DEFAULT_USE_COLLECTOR_HIGH_LIMIT);
  setCollectorHighLimitTemperature(DEFAULT_COLLECTOR_HIGH_LIMIT_TEMPERATURE);
  setCollectorHighLimitHysteresisTemperature(DEFAULT_COLLECTOR_HIGH_LIMIT_HYSTERESIS_TEMPERATURE);
  setNoFlowAlarmMinutes(DEFAULT_NO_FLOW_ALARM_MINUTES);

  // A type outside the listed ones is reported and keeps its previous five type-dependent values,
  // yet 0 is still returned. An open-loop system, for example, gets on 9, off 4 and no glycol.
  switch (type) {
    case SystemSettings::OPEN_LOOP_RESIDENTIAL:
      setOnDifferentialTemperature(9);
      setOffDifferentialTemperature(4);
      setGlycolConcentration(0);
      setTankHighLimitHysteresisTemperature(5);
      setUsefulCollectorTemperature(80);
      break;
    case SystemSettings::CLOSED_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_COMMERCIAL:
    case SystemSettings::CLOSED_LOOP_COMBINATION:
    case SystemSettings::ZCOM:
      setOnDifferentialTemperature(18);
      setOffDifferentialTemperature(5);
      setGlycolConcentration(50);
      setTankHighLimitHysteresisTemperature(5);
      setUsefulCollectorTemperature(82);
      break;
    case SystemSettings::CLOSED_LOOP_POOL:
      setOnDifferentialTemperature(18);
      setOffDifferentialTemperature(5);
      setGlycolConcentration(50);
      setTankHighLimitHysteresisTemperature(1);
      setUsefulCollectorTemperature(75);
      break;
    default:
      SettingsJson::reportUnknownSystemType();
      break;
  }
  return 0;
}
