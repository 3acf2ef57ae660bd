// Every section against the table of its keys: load order, fallbacks, the
// section's own guard, and the spelling of each key on the way in and out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/ModbusSettings.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"

namespace {

// One key of a section: what a load without it stores, two valid values that
// differ from each other (and a from the fallback), and a value of the wrong
// type. Values are in the form getJsonObject writes.
struct Key {
  // The member name used both to build the posted document and to look the key up in
  // getJsonObject's output.
  std::string name;
  // The value the tests expect after a load whose document lacks this key, even when the section
  // held a before that load.
  Json::Value fallback;
  // Loaded first in every test, so it must differ from fallback; otherwise a section that kept its
  // old value could not be told from one that fell back.
  Json::Value a;
  // The WrongType test tells keys loaded before the bad key (now b) from keys not reached (still
  // a), so b must differ from a.
  Json::Value b;
  // A JSON type this key's reader rejects, which the tests expect to make loadFromJsonObject
  // return -1.
  Json::Value wrongType;
};

// Worked example: integer("collectorPumpSpeed", 75) gives fallback 75, a 82, b 88, and the string
// "seven" as the wrong type.
Key integer(const std::string& name, int fallback = 0) {
  return {name, fallback, fallback + 7, fallback + 13, "seven"};
}
// a is the negation of the fallback and b equals it, so a and b differ; with fallback false, a is
// true and b is false.
Key boolean(const std::string& name, bool fallback = false) { return {name, fallback, !fallback, fallback, "yes"}; }
// A flag that must stay true for the keys after it to be read at all.
Key enablingFlag(const std::string& name) { return {name, false, true, true, "yes"}; }
// The offsets 2.5 and 6.25 are exact in binary, so fallback 0.0 gives a 2.5 and b 6.25, and the
// equality checks involve no rounding.
Key real(const std::string& name, double fallback) { return {name, fallback, fallback + 2.5, fallback + 6.25, "x"}; }
// a and b do not depend on the fallback, and the wrong type is an empty JSON array where text is
// expected.
Key text(const std::string& name, const std::string& fallback) {
  return {name, fallback, "alpha", "beta", Json::Value(Json::arrayValue)};
}
// Appends the elements in brace order; an empty list still gives an array value rather than null.
Json::Value arrayOf(std::initializer_list<Json::Value> elements) {
  Json::Value array(Json::arrayValue);
  for (const Json::Value& element : elements) array.append(element);
  return array;
}
// The wrong type is a string where an array is expected.
Key array(const std::string& name, Json::Value fallback, Json::Value a, Json::Value b) {
  return {name, std::move(fallback), std::move(a), std::move(b), "not an array"};
}

// Lets the parameterized tests handle any section type through one interface; load returns the
// section's status, which the tests expect to be 0 on success and -1 on failure.
class Section {
 public:
  virtual ~Section() = default;
  virtual int load(const Json::Value& json) = 0;
  virtual Json::Value json() = 0;
};

// Owns one default-constructed S and forwards both calls to it unchanged.
template <typename S>
class SectionOf : public Section {
 public:
  int load(const Json::Value& json) override { return section_.loadFromJsonObject(json); }
  Json::Value json() override { return section_.getJsonObject(); }

 private:
  S section_;
};

// One test parameter, which describes a single section type and its keys.
struct SectionTable {
  std::string name;
  // The exact text the section's error output must contain, followed by a newline, after ": while
  // loading settings in ".
  std::string signature;
  // Each call yields a fresh section, so a load in one test case cannot leak values into another.
  std::function<std::unique_ptr<Section>()> make;
  // The WrongType test depends on this order matching the section's read order, because it expects
  // every key before the bad one to hold b.
  std::vector<Key> keys;               // in load order
  // These are expected among the written members, but documentOf never posts them; for
  // RelayThreeSettings they are relayTimer1 and relayTimer2.
  std::vector<std::string> otherKeys;  // written, but loaded by a section of their own
};

// gtest uses this to print a parameter in failure messages, so only the section name is shown
// instead of the whole table.
void PrintTo(const SectionTable& table, std::ostream* out) { *out << table.name; }

// Each call of the returned factory builds a new SectionOf<S>.
template <typename S>
std::function<std::unique_ptr<Section>()> maker() {
  return [] { return std::make_unique<SectionOf<S>>(); };
}

// noDays and noNames are seven-element fallbacks: all false and all empty text. Keys made with
// enablingFlag keep a and b both true, so the keys after them are read in both documents.
std::vector<SectionTable> sectionTables() {
  Json::Value noDays = arrayOf({false, false, false, false, false, false, false});
  Json::Value noNames = arrayOf({"", "", "", "", "", "", ""});
  return {
      {"SystemSettings",
       "int SystemSettings::loadFromJsonObject(Json::Value)",
       maker<SystemSettings>(),
       {integer("systemType", 1)},
       {}},
      {"ModbusSettings",
       "int ModbusSettings::loadFromJsonObject(Json::Value)",
       maker<ModbusSettings>(),
       {integer("modbusCommunication")},
       {}},
      {"SolarRelaySettings",
       "int SolarRelaySettings::loadFromJsonObject(Json::Value)",
       maker<SolarRelaySettings>(),
       {integer("onDifferentialTemperature"), boolean("useTankAverage"), integer("offDifferentialTemperature"),
        integer("glycolConcentration"), integer("tankHighLimitTemperature"), boolean("useTankHighLimit"),
        integer("tankHighLimitHysteresisTemperature"), integer("usefulCollectorTemperature"),
        integer("vacationModeTemperature"), boolean("useVacationMode"), integer("freezeRecirculationTemperature"),
        boolean("useFreezeRecirculationMode"), boolean("useDrainBack"), boolean("useCollectorHighLimit"),
        integer("collectorHighLimitTemperature", 250), integer("collectorHighLimitHysteresisTemperature", 20),
        integer("noFlowAlarmMinutes", 5)},
       {}},
      {"RelayTwoSettings",
       "int RelayTwoSettings::loadFromJsonObject(Json::Value)",
       maker<RelayTwoSettings>(),
       {integer("temperatureSensorNumber"), integer("onTemperature"), integer("offTemperature"), integer("hysteresis"),
        enablingFlag("useThermostats"), boolean("useThermostat1"), boolean("useThermostat2"), boolean("useThermostat3"),
        boolean("useThermostat4"), integer("aquastatMode")},
       {}},
      {"RelayTimerSettings",
       "int RelayTimerSettings::loadFromJsonObject(Json::Value)",
       maker<RelayTimerSettings>(),
       {integer("onHour"), integer("onMinute"), integer("offHour"), integer("offMinute"),
        array("enableDaysOfWeek", noDays, arrayOf({true, false, true, false, true, false, true}),
              arrayOf({false, true, true, false, false, true, true}))},
       {}},
      {"RelayThreeSettings",
       "int RelayThreeSettings::loadFromJsonObject(Json::Value)",
       maker<RelayThreeSettings>(),
       {integer("relayThreeMode"),
        boolean("maintainGasTankTemperature"),
        integer("gasTankRecoveryRate"),
        integer("gasTankSetTemperature"),
        integer("gasTankGallonsPerDay"),
        integer("aquastatOnTemperature"),
        integer("aquastatOffTemperature"),
        integer("aquastatTemperatureSensorNumber"),
        integer("aquastatHysteresis"),
        enablingFlag("aquastatUseThermostats"),
        boolean("useThermostat1"),
        boolean("useThermostat2"),
        boolean("useThermostat3"),
        boolean("useThermostat4"),
        integer("aquastatMode"),
        integer("simpleDiffHotTemperatureSensorNumber"),
        integer("simpleDiffColdTemperatureSensorNumber"),
        integer("simpleDiffOnDifferentialTemperature"),
        integer("simpleDiffOffDifferentialTemperature"),
        integer("coldSensorHighLimitTemperature"),
        boolean("useColdSensorHighLimitTemperature"),
        integer("highLimitHysteresisTemperature"),
        integer("simpleDifferentialMode"),
        integer("simpleDifferentialEnableTemperatureSensorNumber"),
        integer("simpleDifferentialEnableTemperature"),
        integer("simpleDifferentialEnableTemperatureComparison"),
        boolean("useRecircPrecharge1"),
        integer("recircPrecharge1StartTime"),
        boolean("useRecircPrecharge2"),
        integer("recircPrecharge2StartTime"),
        boolean("useRecircStandby1"),
        integer("recircStandby1StartTime"),
        integer("recircStandby1EndTime"),
        boolean("useRecircStandby2"),
        integer("recircStandby2StartTime"),
        integer("recircStandby2EndTime"),
        boolean("useRecircFlowSensor"),
        integer("recircFlowSensorNumber", 1),
        integer("recircDemandTimeout", 5),
        boolean("useRecircTemperatureSensor"),
        integer("recircTemperatureSensorNumber", 2),
        {"recircTemperatureSetpoint", 110.0, 100.0, 120.0, "hot"}},
       {"relayTimer1", "relayTimer2"}},
      {"AdvancedSystemSettings",
       "int AdvancedSystemSettings::loadFromJsonObject(Json::Value)",
       maker<AdvancedSystemSettings>(),
       {integer("lowestHxBypassTemperature"), boolean("useVariableSpeedCollectorPump"),
        boolean("useLegacyVariableSpeedControl", true), boolean("useFixedSpeedControl", true),
        integer("collectorPumpHotTemperatureSensorNumber"), integer("collectorPumpColdTemperatureSensorNumber"),
        integer("collectorPumpSpeed", 75), boolean("useVariableSpeedStoragePump"),
        integer("storagePumpHotTemperatureSensorNumber"), integer("storagePumpColdTemperatureSensorNumber"),
        integer("storagePumpSpeed", 75), integer("numberOfPlenarA"), integer("numberOfPlenarB"),
        integer("numberOfPlenarC"), real("customCollectorArea", 0.0)},
       {}},
      {"SensorSettings",
       "int SensorSettings::loadFromJsonObject(Json::Value)",
       maker<SensorSettings>(),
       {boolean("useGrundFosFlowSensor"), integer("grundfosFlowLowRange"), integer("grundfosFlowHighRange"),
        boolean("usePulseFlowSensor"), integer("pulsesPerGallon", 10), integer("energyFlowSensorType", 1),
        integer("hotEnergyTemperatureSensorNumber"), integer("coldEnergyTemperatureSensorNumber", 5),
        integer("meteringMode"), integer("mainCircuitVoltage"), integer("mainCircuitCtHighRange"),
        integer("tankElementVoltage"), integer("tankElementCtHighRange"), integer("lineFrequency", 60),
        integer("pyranometerMode"), real("pyranmometerConstant", 0.0),
        array("temperatureSensorNames", noNames, arrayOf({"a", "b", "c", "d", "e", "f", "g"}),
              arrayOf({"Collector", "Tank", "", "Return", "Supply", "Loop hot", "Loop cold"}))},
       {}},
      {"NetworkSettings",
       "int NetworkSettings::loadFromJsonObject(Json::Value)",
       maker<NetworkSettings>(),
       {integer("networkType"), integer("addressType"),
        array("staticIpAddress", arrayOf({0, 0, 0, 0}), arrayOf({10, 1, 2, 3}), arrayOf({172, 16, 0, 9})),
        array("gatewayIpAddress", arrayOf({0, 0, 0, 0}), arrayOf({10, 1, 2, 254}), arrayOf({172, 16, 0, 1})),
        array("subnetMask", arrayOf({0, 0, 0, 0}), arrayOf({255, 0, 0, 0}), arrayOf({255, 255, 0, 0})),
        integer("wifiEncryptionType"), text("wifiSsid", ""), text("wifiPassphrase", "")},
       {}},
  };
}

// Picks one Key member through a pointer to member. For example, &Key::b puts each key's b under
// its name in a JSON object.
Json::Value documentOf(const std::vector<Key>& keys, Json::Value Key::*value) {
  Json::Value document(Json::objectValue);
  for (const Key& key : keys) document[key.name] = key.*value;
  return document;
}

// INSTANTIATE_TEST_SUITE_P below runs every TEST_P once for each section table.
class SectionLoad : public ::testing::TestWithParam<SectionTable> {};

TEST_P(SectionLoad, WritesExactlyTheKeysOfItsTable) {
  const SectionTable& table = GetParam();
  std::set<std::string> expected(table.otherKeys.begin(), table.otherKeys.end());
  for (const Key& key : table.keys) expected.insert(key.name);
  // The section has never loaded, so this checks that a default section writes every table key
  // plus otherKeys, and nothing else.
  Json::Value::Members written = table.make()->json().getMemberNames();
  EXPECT_EQ(expected, std::set<std::string>(written.begin(), written.end()));
}

TEST_P(SectionLoad, ReadsBackWhatItWrites) {
  const SectionTable& table = GetParam();
  // Runs once with every key at a and once with every key at b, so each key round-trips two
  // different values.
  for (Json::Value Key::*values : {&Key::a, &Key::b}) {
    auto section = table.make();
    ASSERT_EQ(0, section->load(documentOf(table.keys, values)));
    Json::Value written = section->json();
    for (const Key& key : table.keys) EXPECT_EQ(key.*values, written[key.name]) << key.name;
    // What it wrote loads into a fresh section as the same values.
    auto copy = table.make();
    // The section's own output must load back without error and be written again unchanged,
    // including otherKeys such as the relay timers.
    ASSERT_EQ(0, copy->load(written));
    EXPECT_EQ(written, copy->json());
  }
}

TEST_P(SectionLoad, AbsentKeysTakeTheirFallbackNotTheCurrentValue) {
  const SectionTable& table = GetParam();
  // A null value and an empty object both count as "no keys", and each must load with status 0.
  for (const Json::Value& empty : {Json::Value(), Json::Value(Json::objectValue)}) {
    auto section = table.make();
    // Loads a first, so a section that kept its current value would show a instead of the
    // fallback.
    ASSERT_EQ(0, section->load(documentOf(table.keys, &Key::a)));
    ASSERT_EQ(0, section->load(empty));
    Json::Value written = section->json();
    for (const Key& key : table.keys) EXPECT_EQ(key.fallback, written[key.name]) << key.name;
  }
}

TEST_P(SectionLoad, WrongTypeStopsTheLoadAtThatKey) {
  const SectionTable& table = GetParam();
  // bad is the index of the one key that gets the wrong type in this round.
  for (std::size_t bad = 0; bad < table.keys.size(); ++bad) {
    auto section = table.make();
    ASSERT_EQ(0, section->load(documentOf(table.keys, &Key::a)));
    Json::Value document = documentOf(table.keys, &Key::b);
    // Everything is b except the bad key. For SystemSettings, bad 0 means nothing is read and
    // systemType stays at a, which is 8 (1 + 7).
    document[table.keys[bad].name] = table.keys[bad].wrongType;

    ::testing::internal::CaptureStderr();
    int result = section->load(document);
    // The section reports the failure on stderr, so the output is captured for the two checks
    // below.
    std::string message = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(-1, result) << table.keys[bad].name;
    // find returning 0 means the message starts with "Exception :", not merely contains it.
    EXPECT_EQ(0u, message.find("Exception :")) << message;
    EXPECT_NE(std::string::npos, message.find(": while loading settings in " + table.signature + "\n")) << message;
    Json::Value written = section->json();
    for (std::size_t index = 0; index < table.keys.size(); ++index) {
      const Key& key = table.keys[index];
      // The load stops at the first failing key and undoes nothing. For SolarRelaySettings with
      // bad 2, onDifferentialTemperature and useTankAverage hold b, and offDifferentialTemperature
      // and the rest still hold a.
      EXPECT_EQ(index < bad ? key.b : key.a, written[key.name])
          << "bad key " << table.keys[bad].name << ", " << key.name;
    }
  }
}

TEST_P(SectionLoad, ValueThatIsNotAnObjectLoadsNothing) {
  const SectionTable& table = GetParam();
  // The three roots are a number, a string and an array.
  for (const Json::Value& notAnObject : {Json::Value(5), Json::Value("text"), arrayOf({1, 2})}) {
    auto section = table.make();
    ASSERT_EQ(0, section->load(documentOf(table.keys, &Key::a)));
    Json::Value before = section->json();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, section->load(notAnObject));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(table.signature));
    // A root that is not an object must return -1, name the section in stderr, and leave every
    // value as it was before.
    EXPECT_EQ(before, section->json());
  }
}

// Names each instance after table.name, e.g.
// EverySection/SectionLoad.ReadsBackWhatItWrites/RelayThreeSettings; gtest needs those names to be
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EverySection, SectionLoad, ::testing::ValuesIn(sectionTables()),
                         [](const ::testing::TestParamInfo<SectionTable>& info) { return info.param.name; });

}  // namespace
