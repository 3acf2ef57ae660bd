/*
 * Holds one table of per-key rules and one of ordered key pairs, each naming its section by a
 * dotted path into the whole settings document. check walks the rules in table order, then the
 * pairs, then hands networkSettings to NetworkSettings::validate, and stops at the first failure
 * with a readable reason. repair walks the same three stages but does not stop: it copies the
 * failing value, the whole unusable section, or both keys of a misordered pair from the factory
 * document, and records each path it replaced. Both reach the tables only through rules() and
 * orders(), which are built once and never changed.
 */
#include "src/settings/SettingsValidator.h"

#include <cmath>
#include <sstream>

#include "src/settings/NetworkSettings.h"
#include "src/settings/SensorSettings.h"

namespace {

// How requirement judges a value: WHOLE and NUMBER are ranges, CHOICE is a list of integers, FLAG
// is a bool, TEXT is a byte-limited string, DAYS is seven flags and NAMES is a list of sensor
// names.
enum class Kind { WHOLE, CHOICE, FLAG, NUMBER, TEXT, DAYS, NAMES };

struct Rule {
  const char* section;  // dotted path of the object that holds the key
  const char* key;
  Kind kind;
  double smallest;
  double largest;  // for TEXT: the most bytes
  // Used only by CHOICE; for NAMES, largest is the byte limit of each name, not of the list.
  std::vector<int> choices;
};

// Two keys of one section where the first must stay below the second.
struct Order {
  const char* section;
  const char* lower;
  // orderProblem requires lower to be strictly below higher, so equal values are refused.
  const char* higher;
};

// These dotted paths are split on '.' by findSection and sectionOf; TIMER1 and TIMER2 sit one
// level inside RELAY3.
const char* const SOLAR = "operationSettings.solarRelaySettings";
const char* const RELAY2 = "operationSettings.relayTwoSettings";
const char* const RELAY3 = "operationSettings.relayThreeSettings";
const char* const TIMER1 = "operationSettings.relayThreeSettings.relayTimer1";
const char* const TIMER2 = "operationSettings.relayThreeSettings.relayTimer2";
const char* const ADVANCED = "operationSettings.advancedSystemSettings";
const char* const SENSORS = "sensorSettings";

// Temperatures are whole °F; differentials and hysteresis are differences.
Rule temperature(const char* section, const char* key, double smallest = 32, double largest = 250) {
  // The default range of 32 to 250 applies unless a rule narrows or widens it, as the tank and
  // collector high limits do.
  return {section, key, Kind::WHOLE, smallest, largest, {}};
}
Rule whole(const char* section, const char* key, double smallest, double largest) {
  return {section, key, Kind::WHOLE, smallest, largest, {}};
}
Rule flag(const char* section, const char* key) { return {section, key, Kind::FLAG, 0, 0, {}}; }
Rule choice(const char* section, const char* key, std::vector<int> choices) {
  return {section, key, Kind::CHOICE, 0, 0, std::move(choices)};
}
// Sensor number rules accept 0 through 6, which is seven values.
Rule sensor(const char* section, const char* key) { return whole(section, key, 0, 6); }
Rule number(const char* section, const char* key, double smallest, double largest) {
  return {section, key, Kind::NUMBER, smallest, largest, {}};
}
// The limit 86399 is one less than 24 × 60 × 60, which gives one value for each second of a day.
Rule timeOfDay(const char* section, const char* key) { return whole(section, key, 0, 86399); }

// The lambda builds the table on the first call and keeps it for the program's life. The order of
// entries is the order in which check reports failures, so the appended thermostat and timer rules
// are judged last.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = [] {
    std::vector<Rule> r = {
        choice("systemSettings", "systemType", {1, 2, 3, 4, 5, 6}),
        choice("modbusSettings", "modbusCommunication", {0, 1, 2, 3}),
        {"datetimeSettings", "timezone", Kind::TEXT, 0, 64, {}},

        whole(SOLAR, "onDifferentialTemperature", 1, 60),
        whole(SOLAR, "offDifferentialTemperature", 0, 59),
        flag(SOLAR, "useTankAverage"),
        whole(SOLAR, "glycolConcentration", 0, 100),
        temperature(SOLAR, "usefulCollectorTemperature"),
        flag(SOLAR, "useTankHighLimit"),
        temperature(SOLAR, "tankHighLimitTemperature", 80, 250),
        whole(SOLAR, "tankHighLimitHysteresisTemperature", 0, 30),
        flag(SOLAR, "useVacationMode"),
        temperature(SOLAR, "vacationModeTemperature"),
        flag(SOLAR, "useFreezeRecirculationMode"),
        temperature(SOLAR, "freezeRecirculationTemperature", 0, 60),
        flag(SOLAR, "useDrainBack"),
        flag(SOLAR, "useCollectorHighLimit"),
        temperature(SOLAR, "collectorHighLimitTemperature", 150, 340),
        whole(SOLAR, "collectorHighLimitHysteresisTemperature", 1, 100),
        whole(SOLAR, "noFlowAlarmMinutes", 0, 1440),

        sensor(RELAY2, "temperatureSensorNumber"),
        choice(RELAY2, "aquastatMode", {0, 1}),
        temperature(RELAY2, "onTemperature"),
        temperature(RELAY2, "offTemperature"),
        whole(RELAY2, "hysteresis", 0, 30),
        flag(RELAY2, "useThermostats"),

        choice(RELAY3, "relayThreeMode", {0, 1, 2, 3, 4, 5}),
        flag(RELAY3, "maintainGasTankTemperature"),
        temperature(RELAY3, "gasTankSetTemperature"),
        whole(RELAY3, "gasTankRecoveryRate", 0, 1000),
        whole(RELAY3, "gasTankGallonsPerDay", 0, 10000),
        sensor(RELAY3, "aquastatTemperatureSensorNumber"),
        choice(RELAY3, "aquastatMode", {0, 1}),
        temperature(RELAY3, "aquastatOnTemperature"),
        temperature(RELAY3, "aquastatOffTemperature"),
        whole(RELAY3, "aquastatHysteresis", 0, 30),
        flag(RELAY3, "aquastatUseThermostats"),
        sensor(RELAY3, "simpleDiffHotTemperatureSensorNumber"),
        sensor(RELAY3, "simpleDiffColdTemperatureSensorNumber"),
        whole(RELAY3, "simpleDiffOnDifferentialTemperature", 1, 60),
        whole(RELAY3, "simpleDiffOffDifferentialTemperature", 0, 59),
        choice(RELAY3, "simpleDifferentialMode", {1, 2, 3, 4}),
        sensor(RELAY3, "simpleDifferentialEnableTemperatureSensorNumber"),
        choice(RELAY3, "simpleDifferentialEnableTemperatureComparison", {0, 1}),
        temperature(RELAY3, "simpleDifferentialEnableTemperature"),
        flag(RELAY3, "useColdSensorHighLimitTemperature"),
        temperature(RELAY3, "coldSensorHighLimitTemperature"),
        whole(RELAY3, "highLimitHysteresisTemperature", 0, 30),
        flag(RELAY3, "useRecircPrecharge1"),
        timeOfDay(RELAY3, "recircPrecharge1StartTime"),
        flag(RELAY3, "useRecircPrecharge2"),
        timeOfDay(RELAY3, "recircPrecharge2StartTime"),
        flag(RELAY3, "useRecircStandby1"),
        timeOfDay(RELAY3, "recircStandby1StartTime"),
        timeOfDay(RELAY3, "recircStandby1EndTime"),
        flag(RELAY3, "useRecircStandby2"),
        timeOfDay(RELAY3, "recircStandby2StartTime"),
        timeOfDay(RELAY3, "recircStandby2EndTime"),
        flag(RELAY3, "useRecircFlowSensor"),
        choice(RELAY3, "recircFlowSensorNumber", {1, 2}),
        whole(RELAY3, "recircDemandTimeout", 1, 240),
        flag(RELAY3, "useRecircTemperatureSensor"),
        sensor(RELAY3, "recircTemperatureSensorNumber"),
        number(RELAY3, "recircTemperatureSetpoint", 32, 250),

        number(ADVANCED, "lowestHxBypassTemperature", 0, 250),
        flag(ADVANCED, "useVariableSpeedCollectorPump"),
        flag(ADVANCED, "useLegacyVariableSpeedControl"),
        flag(ADVANCED, "useFixedSpeedControl"),
        whole(ADVANCED, "collectorPumpSpeed", 0, 100),
        flag(ADVANCED, "useVariableSpeedStoragePump"),
        whole(ADVANCED, "storagePumpSpeed", 0, 100),
        sensor(ADVANCED, "collectorPumpHotTemperatureSensorNumber"),
        sensor(ADVANCED, "collectorPumpColdTemperatureSensorNumber"),
        sensor(ADVANCED, "storagePumpHotTemperatureSensorNumber"),
        sensor(ADVANCED, "storagePumpColdTemperatureSensorNumber"),
        whole(ADVANCED, "numberOfPlenarA", 0, 1000),
        whole(ADVANCED, "numberOfPlenarB", 0, 1000),
        whole(ADVANCED, "numberOfPlenarC", 0, 1000),
        number(ADVANCED, "customCollectorArea", 0, 100000),

        flag(SENSORS, "useGrundFosFlowSensor"),
        whole(SENSORS, "grundfosFlowLowRange", 0, 1000),
        whole(SENSORS, "grundfosFlowHighRange", 1, 1000),
        flag(SENSORS, "usePulseFlowSensor"),
        whole(SENSORS, "pulsesPerGallon", 1, 10000),
        choice(SENSORS, "energyFlowSensorType", {1, 2}),
        sensor(SENSORS, "hotEnergyTemperatureSensorNumber"),
        sensor(SENSORS, "coldEnergyTemperatureSensorNumber"),
        choice(SENSORS, "meteringMode", {0, 1, 2}),
        whole(SENSORS, "mainCircuitVoltage", 0, 600),
        whole(SENSORS, "mainCircuitCtHighRange", 0, 1000),
        whole(SENSORS, "tankElementVoltage", 0, 600),
        whole(SENSORS, "tankElementCtHighRange", 0, 1000),
        choice(SENSORS, "lineFrequency", {50, 60}),
        choice(SENSORS, "pyranometerMode", {0, 1, 2, 3}),
        number(SENSORS, "pyranmometerConstant", 0, 1000),
        {SENSORS, "temperatureSensorNames", Kind::NAMES, 0, 24, {}},
    };
    // Each of the four thermostat flags goes to both relay two and relay three, which makes eight
    // rules.
    for (const char* key : {"useThermostat1", "useThermostat2", "useThermostat3", "useThermostat4"}) {
      r.push_back(flag(RELAY2, key));
      r.push_back(flag(RELAY3, key));
    }
    // Five rules for each timer: hours 0 to 23, minutes 0 to 59, and a day list of seven flags.
    for (const char* timer : {TIMER1, TIMER2}) {
      r.push_back(whole(timer, "onHour", 0, 23));
      r.push_back(whole(timer, "onMinute", 0, 59));
      r.push_back(whole(timer, "offHour", 0, 23));
      r.push_back(whole(timer, "offMinute", 0, 59));
      r.push_back({timer, "enableDaysOfWeek", Kind::DAYS, 0, 0, {}});
    }
    return r;
  }();
  return table;
}

// check reads these pairs only after every rule has passed, so both values of a pair are already
// valid numbers at that point.
const std::vector<Order>& orders() {
  static const std::vector<Order> table = {
      {SOLAR, "offDifferentialTemperature", "onDifferentialTemperature"},
      {RELAY3, "simpleDiffOffDifferentialTemperature", "simpleDiffOnDifferentialTemperature"},
      {SENSORS, "grundfosFlowLowRange", "grundfosFlowHighRange"},
  };
  return table;
}

// For example, "operationSettings.relayThreeSettings.relayTimer1" gives three parts; an empty
// string gives none, so the walk stays on the document itself.
std::vector<std::string> split(const std::string& dotted) {
  std::vector<std::string> parts;
  std::istringstream in(dotted);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(part);
  return parts;
}

// Uses default stream formatting, so 32 prints as 32 and 0.5 as 0.5, with no trailing zeros.
std::string format(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Names of the sensors become CSV columns of the log and fields of the
// display's frames: no control characters, no separators of either.
bool isSensorName(const Json::Value& value, double largestBytes) {
  // Length is counted in bytes. Only bytes below 0x20, 0x7f and the four separators are refused,
  // so bytes of 0x80 and up, as in UTF-8 text, pass.
  if (!value.isString()) return false;
  std::string text = value.asString();
  if (text.size() > static_cast<std::size_t>(largestBytes)) return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == ',' || c == '@' || c == '!' || c == '"') return false;
  }
  return true;
}

// Bools are refused explicitly. 3.0 passes as whole, while 3.7 fails because its floor differs
// from it.
bool isWhole(const Json::Value& value, double smallest, double largest) {
  if (!value.isNumeric() || value.isBool()) return false;
  double number = value.asDouble();
  return std::floor(number) == number && number >= smallest && number <= largest;
}

// "" when the value keeps the rule, else what it must be.
std::string requirement(const Rule& rule, const Json::Value& value) {
  // A key missing from a present section is read as a null value, which every kind refuses, so any
  // section that is checked must carry all of its keys.
  switch (rule.kind) {
    case Kind::WHOLE:
      if (isWhole(value, rule.smallest, rule.largest)) return "";
      return "a whole number from " + format(rule.smallest) + " to " + format(rule.largest);
    case Kind::NUMBER:
      if (value.isNumeric() && !value.isBool() && value.asDouble() >= rule.smallest &&
          value.asDouble() <= rule.largest) {
        return "";
      }
      return "a number from " + format(rule.smallest) + " to " + format(rule.largest);
    // Scans the options in order and returns at the first match, so the list is complete only when
    // nothing matched: options {0, 1, 2} checked against 5 give "one of 0, 1, 2".
    case Kind::CHOICE: {
      std::string list;
      for (int option : rule.choices) {
        if (isWhole(value, option, option)) return "";
        list += (list.empty() ? "" : ", ") + std::to_string(option);
      }
      return "one of " + list;
    }
    case Kind::FLAG:
      return value.isBool() ? "" : "true or false";
    case Kind::TEXT:
      if (value.isString() && value.asString().size() <= static_cast<std::size_t>(rule.largest)) return "";
      return "text of at most " + format(rule.largest) + " bytes";
    // Needs exactly seven entries, each a bool; a shorter list or entries written as 0/1 numbers
    // are refused.
    case Kind::DAYS:
      if (value.isArray() && value.size() == 7) {
        bool flags = true;
        for (const Json::Value& day : value) flags = flags && day.isBool();
        if (flags) return "";
      }
      return "a list of 7 flags (true or false), Monday first";
    // An empty list passes; each name is held to rule.largest bytes, which is 24 in the table.
    case Kind::NAMES:
      if (value.isArray() && value.size() <= SensorSettings::NUMBER_OF_TEMPERATURE_SENSORS) {
        bool names = true;
        for (const Json::Value& name : value) names = names && isSensorName(name, rule.largest);
        if (names) return "";
      }
      return "a list of up to 7 names of at most 24 bytes without control characters or , @ ! \"";
  }
  // Reached only for a kind outside the enumerators; the text is non-empty, so the value counts as
  // failing.
  return "valid";
}

// The object at the dotted path: nullptr when a part is absent; *notObject
// names the first part that is there but is not an object.
const Json::Value* findSection(const Json::Value& document, const std::string& dotted, std::string* notObject) {
  // Walks the path one part at a time and builds the prefix already walked, so the reason can name
  // exactly where the walk stopped.
  const Json::Value* node = &document;
  std::string path;
  for (const std::string& part : split(dotted)) {
    path += (path.empty() ? "" : ".") + part;
    // An absent part leaves *notObject untouched, which callers read as "section missing" rather
    // than "section malformed".
    if (!node->isMember(part)) return nullptr;
    node = &(*node)[part];
    // Example: when relayThreeSettings is 5, the TIMER1 path stops here with *notObject set to
    // "operationSettings.relayThreeSettings".
    if (!node->isObject()) {
      *notObject = path;
      return nullptr;
    }
  }
  return node;
}

// The writable form: operator[] on a non-const value adds each missing part, so repair can assign
// into a path that does not exist yet.
Json::Value& sectionOf(Json::Value& document, const std::string& dotted) {
  Json::Value* node = &document;
  for (const std::string& part : split(dotted)) node = &(*node)[part];
  return *node;
}

// The read-only form: a missing part yields a null value instead of being added, so the factory
// document is never altered.
const Json::Value& sectionOf(const Json::Value& document, const std::string& dotted) {
  const Json::Value* node = &document;
  for (const std::string& part : split(dotted)) node = &(*node)[part];
  return *node;
}

std::string orderProblem(const Json::Value& section, const Order& order) {
  const Json::Value& lower = section[order.lower];
  const Json::Value& higher = section[order.higher];
  // A missing or non-numeric key fails as well; 4 below 9 passes, and 9 with 9 fails.
  if (lower.isNumeric() && higher.isNumeric() && lower.asDouble() < higher.asDouble()) return "";
  return std::string(order.section) + "." + order.lower + " must be below " + order.higher;
}

// In repair, a missing networkSettings arrives here as null and is reported as not an object; the
// reason from validate is prefixed with the section name.
std::string networkProblem(const Json::Value& section) {
  if (!section.isObject()) return "networkSettings must be an object";
  std::string reason = NetworkSettings::validate(section);
  return reason.empty() ? reason : "networkSettings." + reason;
}

}  // namespace

// A document that is not an object is refused before any rule is read.
std::string SettingsValidator::check(const Json::Value& document) {
  if (!document.isObject()) return "the settings must be an object";
  for (const Rule& rule : rules()) {
    std::string notObject;
    const Json::Value* section = findSection(document, rule.section, &notObject);
    // A section that exists but is not an object is reported by its first wrong part, before any
    // absent section is skipped.
    if (!notObject.empty()) return notObject + " must be an object";
    // Absent sections are not checked at all, so a document holding one section is judged on that
    // section alone.
    if (section == nullptr) continue;
    std::string needed = requirement(rule, (*section)[rule.key]);
    if (!needed.empty()) return std::string(rule.section) + "." + rule.key + " must be " + needed;
  }
  for (const Order& order : orders()) {
    std::string notObject;
    const Json::Value* section = findSection(document, order.section, &notObject);
    // notObject is not read here, because a non-object section of a pair would already have been
    // refused by its own rules.
    if (section == nullptr) continue;
    std::string problem = orderProblem(*section, order);
    if (!problem.empty()) return problem;
  }
  // networkSettings is checked last and only when present; its result is returned whether it is
  // empty or not.
  if (document.isMember("networkSettings")) return networkProblem(document["networkSettings"]);
  return "";
}

Json::Value SettingsValidator::repair(const Json::Value& document, const Json::Value& factory,
                                      std::vector<std::string>* replaced) {
  // A document that is not an object is replaced by an empty object, so every section is then
  // copied from factory.
  Json::Value result = document.isObject() ? document : Json::Value(Json::objectValue);
  for (const Rule& rule : rules()) {
    std::string notObject;
    const Json::Value* section = findSection(result, rule.section, &notObject);
    // A missing or malformed section is replaced whole. The path copied is the first part that is
    // not an object, or the rule's full path when a part is absent. The walk is then repeated on
    // the repaired result.
    if (section == nullptr) {
      std::string whole = notObject.empty() ? rule.section : notObject;
      sectionOf(result, whole) = sectionOf(factory, whole);
      replaced->push_back(whole);
      section = findSection(result, rule.section, &notObject);
    }
    // After the section check, each key is judged as check would judge it, and a failing or
    // missing value takes the factory's value at the same path.
    if (!requirement(rule, (*section)[rule.key]).empty()) {
      sectionOf(result, rule.section)[rule.key] = sectionOf(factory, rule.section)[rule.key];
      replaced->push_back(std::string(rule.section) + "." + rule.key);
    }
  }
  // Pairs are judged after all keys are repaired, and both keys are restored together, so the
  // factory's own pair sets the order instead of one value from each document.
  for (const Order& order : orders()) {
    Json::Value& section = sectionOf(result, order.section);
    if (!orderProblem(section, order).empty()) {
      const Json::Value& original = sectionOf(factory, order.section);
      section[order.lower] = original[order.lower];
      section[order.higher] = original[order.higher];
      replaced->push_back(std::string(order.section) + "." + order.lower + " and " + order.higher);
    }
  }
  // The non-const operator[] adds a null networkSettings when it is absent, which networkProblem
  // refuses, so a document without one receives the factory section.
  if (!networkProblem(result["networkSettings"]).empty()) {
    result["networkSettings"] = factory["networkSettings"];
    replaced->push_back("networkSettings");
  }
  return result;
}
