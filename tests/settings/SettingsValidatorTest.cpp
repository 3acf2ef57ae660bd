// The ranges every settings path checks: the factory values of each system
// type keep them, and repair puts the factory value in place of each value
// that does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/settings/Settings.h"
#include "src/settings/SettingsValidator.h"

namespace {

// Builds a type's factory settings as JSON. The defaults are loaded, the type is set, and only
// then are the defaults updated for that type change.
Json::Value factoryOf(SystemSettings::SystemType type) {
  Settings settings;
  settings.loadDefaults();
  settings.getSystemSettings()->setSystemType(type);
  settings.updateDefaultsForSystemTypeChange();
  return settings.getJsonObject();
}

TEST(SettingsValidator, FactoryValuesOfEveryTypeAreInRange) {
  // Steps through every integer from OPEN_LOOP_RESIDENTIAL to CLOSED_LOOP_POOL. Streaming type
  // into the message names the failing type.
  for (int type = SystemSettings::OPEN_LOOP_RESIDENTIAL; type <= SystemSettings::CLOSED_LOOP_POOL; ++type) {
    EXPECT_EQ("", SettingsValidator::check(factoryOf(static_cast<SystemSettings::SystemType>(type)))) << type;
  }
}

TEST(SettingsValidator, RepairReplacesEachUnusableValueAndNothingElse) {
  Json::Value factory = factoryOf(SystemSettings::OPEN_LOOP_RESIDENTIAL);
  Json::Value stored = factory;
  Json::Value& solar = stored["operationSettings"]["solarRelaySettings"];
  // Each edit spoils one value in a different way: out of range, missing, an array or object where
  // another kind is stored, or a bad byte inside a list.
  solar["tankHighLimitTemperature"] = 100000;
  solar["usefulCollectorTemperature"] = 90;  // good: kept
  solar.removeMember("glycolConcentration");
  stored["operationSettings"]["relayThreeSettings"]["relayTimer1"] = Json::Value(Json::arrayValue);
  stored["sensorSettings"]["temperatureSensorNames"] = Json::Value(Json::objectValue);
  stored["modbusSettings"]["modbusCommunication"] = 77;
  stored["networkSettings"]["subnetMask"][0] = 999;

  std::vector<std::string> replaced;
  // repair returns the fixed JSON and lists the dotted path of every value it replaced in the
  // vector.
  Json::Value repaired = SettingsValidator::repair(stored, factory, &replaced);
  EXPECT_EQ("", SettingsValidator::check(repaired));
  // The order of the table is not part of the promise.
  std::sort(replaced.begin(), replaced.end());
  // The bad subnet byte is listed as "networkSettings" rather than its own key. So that group is
  // replaced whole, while the others are replaced key by key.
  EXPECT_EQ((std::vector<std::string>{"modbusSettings.modbusCommunication", "networkSettings",
                                      "operationSettings.relayThreeSettings.relayTimer1",
                                      "operationSettings.solarRelaySettings.glycolConcentration",
                                      "operationSettings.solarRelaySettings.tankHighLimitTemperature",
                                      "sensorSettings.temperatureSensorNames"}),
            replaced);
  // Apart from the kept 90, the repaired settings equal the factory ones, so nothing good was
  // touched.
  Json::Value expected = factory;
  expected["operationSettings"]["solarRelaySettings"]["usefulCollectorTemperature"] = 90;
  EXPECT_EQ(expected, repaired);
}

}  // namespace
