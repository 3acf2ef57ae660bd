// Whole-document loads, system type changes and date-time requests on the
// settings root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/settings/Settings.h"
#include "tests/settings/SettingsSandbox.h"

namespace {

// These tests call the settings root's loads directly, with a JSON document rather than a file.
class SettingsTree : public SettingsSandbox {
 protected:
  // Loads quietly (relay three reports its thermostat flag on stdout) and
  // returns the result with what went to standard error.
  int load(const std::string& document, std::string* errors = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The text is parsed here and the load's own result is returned.
    int result = settings_.loadFromJsonObject(parse(document));
    std::string errorText = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    if (errors != nullptr) *errors = errorText;
    return result;
  }

  // The factory operation section of one type, built on a fresh section, for comparison after a
  // type change.
  static Json::Value operationDefaults(SystemSettings::SystemType type) {
    OperationSettings operation;
    operation.loadDefaults(type);
    return operation.getJsonObject();
  }

  Settings settings_;
};

TEST_F(SettingsTree, EmptyDocumentGivesTypeOneWithFallbacks) {
  // The test starts from ZCOM factory values and a custom password, so every check below shows
  // what "{}" reset.
  settings_.getSystemSettings()->setSystemType(SystemSettings::ZCOM);
  settings_.loadDefaults();
  ASSERT_TRUE(settings_.getLoginSettings()->setPassword("secret words"));
  // An empty document returns 0 and gives type 1 with fallbacks, not factory values.
  ASSERT_EQ(0, load("{}"));

  EXPECT_EQ(SystemSettings::OPEN_LOOP_RESIDENTIAL, settings_.getSystemSettings()->getSystemType());
  OperationSettings fallbacks;
  // A section loaded from a null value holds its fallbacks.
  fallbacks.loadFromJsonObject(Json::Value());
  EXPECT_EQ(fallbacks.getJsonObject(), settings_.getOperationSettings()->getJsonObject());
  SolarRelaySettings* solar = settings_.getOperationSettings()->getSolarRelaySettings();
  // 0 and the high limit being off are fallbacks; the type-1 factory values are 9 and on.
  EXPECT_EQ(0, solar->getOnDifferentialTemperature());
  EXPECT_FALSE(solar->isUseTankHighLimit());
  SensorSettings* sensors = settings_.getSensorSettings();
  EXPECT_FALSE(sensors->isUseGrundfosFlowSensor());
  EXPECT_EQ(60, sensors->getLineFrequency());
  EXPECT_EQ(10, sensors->getPulsesPerGallon());
  EXPECT_EQ("", sensors->getTemperatureSensorName(6));
  EXPECT_TRUE(settings_.getLoginSettings()->isFactoryPassword());
  EXPECT_EQ(NetworkSettings::NONE, settings_.getNetworkSettings()->getNetworkType());
  EXPECT_EQ("US/Pacific", settings_.getDatetimeSettings()->getTimezone());
  // The zone reaches TZ as well, not only the tree.
  EXPECT_STREQ("US/Pacific", std::getenv("TZ"));
}

TEST_F(SettingsTree, LoadedSystemTypeResetsOperationAndSensorSectionsFirst) {
  settings_.loadDefaults();  // type 1
  std::string errors;
  // The operation section is not an object and the sensor section stops at
  // its second key: what they keep shows what the type change left there.
  ASSERT_EQ(0, load(R"({"systemSettings": {"systemType": 2}, "operationSettings": 5,
                        "sensorSettings": {"useGrundFosFlowSensor": false, "grundfosFlowLowRange": "low"}})",
                    &errors));
  // Both section errors are reported, each naming its function, yet the load returns 0.
  EXPECT_NE(std::string::npos, errors.find("int OperationSettings::loadFromJsonObject(Json::Value)"));
  EXPECT_NE(std::string::npos, errors.find("int SensorSettings::loadFromJsonObject(Json::Value)"));
  EXPECT_EQ(SystemSettings::CLOSED_LOOP_RESIDENTIAL, settings_.getSystemSettings()->getSystemType());
  // The type is applied before the operation section loads. That section fails on 5 and keeps the
  // type-2 factory values, with 18 on.
  EXPECT_EQ(operationDefaults(SystemSettings::CLOSED_LOOP_RESIDENTIAL),
            settings_.getOperationSettings()->getJsonObject());
  EXPECT_EQ(18, settings_.getOperationSettings()->getSolarRelaySettings()->getOnDifferentialTemperature());
  SensorSettings* sensors = settings_.getSensorSettings();
  // The sensor section loaded its first key before stopping at "low"; the remaining values are
  // type-2 defaults.
  EXPECT_FALSE(sensors->isUseGrundfosFlowSensor());     // loaded
  EXPECT_EQ(10, sensors->getGrundfosFlowLowRange());    // type-2 default
  EXPECT_EQ(200, sensors->getGrundfosFlowHighRange());  // type-2 default
}

TEST_F(SettingsTree, UpdateSystemTypeLeavesTheDefaultsOfTheNewType) {
  // Loads values that have no factory value, then changes the type.
  ASSERT_EQ(0, load(R"({"operationSettings": {"advancedSystemSettings": {"collectorPumpSpeed": 42},
                                              "relayThreeSettings": {"recircDemandTimeout": 9}},
                        "sensorSettings": {"temperatureSensorNames": ["Roof"]}})"));
  // updateSystemType takes only the system section and brings in the factory values of the new
  // type, here 3, which is commercial.
  ASSERT_EQ(0, settings_.updateSystemType(parse(R"({"systemType": 3})")));

  EXPECT_TRUE(settings_.getSystemSettings()->isCommercial());
  OperationSettings* operation = settings_.getOperationSettings();
  EXPECT_EQ(18, operation->getSolarRelaySettings()->getOnDifferentialTemperature());
  EXPECT_EQ(50, operation->getSolarRelaySettings()->getGlycolConcentration());
  EXPECT_TRUE(operation->getRelayThreeSettings()->isMaintainGasTankTemperature());
  EXPECT_EQ(RelayThreeSettings::NONE, operation->getRelayThreeSettings()->getRelayThreeMode());
  EXPECT_EQ(6, settings_.getSensorSettings()->getHotEnergyTemperatureSensorNumber());
  EXPECT_EQ(200, settings_.getSensorSettings()->getGrundfosFlowHighRange());
  // Values without a factory value keep theirs.
  EXPECT_EQ(42, operation->getAdvancedSystemSettings()->getCollectorPumpSpeed());
  EXPECT_EQ(9, operation->getRelayThreeSettings()->getRecircDemandTimeout());
  EXPECT_EQ("Roof", settings_.getSensorSettings()->getTemperatureSensorName(0));
}

TEST_F(SettingsTree, UnreadableSystemTypeChangesNothing) {
  settings_.loadDefaults();
  settings_.getOperationSettings()->getSolarRelaySettings()->setOnDifferentialTemperature(12);
  ::testing::internal::CaptureStderr();
  // A type given as a string is rejected with -1 and reported by the system section. Nothing is
  // reset: the type stays, and the on-differential stays 12.
  EXPECT_EQ(-1, settings_.updateSystemType(parse(R"({"systemType": "commercial"})")));
  EXPECT_NE(std::string::npos,
            ::testing::internal::GetCapturedStderr().find("int SystemSettings::loadFromJsonObject(Json::Value)"));
  EXPECT_EQ(SystemSettings::OPEN_LOOP_RESIDENTIAL, settings_.getSystemSettings()->getSystemType());
  EXPECT_EQ(12, settings_.getOperationSettings()->getSolarRelaySettings()->getOnDifferentialTemperature());
}

TEST_F(SettingsTree, DatetimeErrorIsReportedAndSkippedLikeAnyOtherSection) {
  ASSERT_TRUE(settings_.getLoginSettings()->setPassword("secret words"));
  std::string errors;
  // The return value is not checked here, only what each section ends up holding.
  load(R"({"systemSettings": {"systemType": 4}, "datetimeSettings": {"timezone": ["US/Pacific"]},
           "loginSettings": {"loginPassword": "hay bale"}, "modbusSettings": {"modbusCommunication": 2},
           "networkSettings": {"wifiSsid": "barn"}})",
       &errors);
  // The error text begins with "Exception :", so the date-time section threw and the throw was
  // caught. Type 4, loaded before it, was applied.
  EXPECT_EQ(0u, errors.find("Exception :")) << errors;
  EXPECT_NE(std::string::npos, errors.find("int DatetimeSettings::loadFromJsonObject(Json::Value)")) << errors;
  EXPECT_EQ(SystemSettings::CLOSED_LOOP_COMBINATION, settings_.getSystemSettings()->getSystemType());
  // The sections after it load all the same.
  EXPECT_TRUE(settings_.getLoginSettings()->checkPassword("hay bale"));
  EXPECT_EQ(2, static_cast<int>(settings_.getModbusSettings()->getModbusCommunication()));
  EXPECT_EQ("barn", settings_.getNetworkSettings()->getWifiSsid());
}

TEST_F(SettingsTree, DocumentThatIsNotAnObjectLoadsNoSection) {
  settings_.loadDefaults();
  Json::Value before = settings_.getJsonObject();
  // Documents that are not objects return -1 and leave every section as it was.
  for (const char* document : {"5", "[1, 2]", "\"settings\""}) {
    std::string errors;
    EXPECT_EQ(-1, load(document, &errors)) << document;
    EXPECT_NE(std::string::npos, errors.find("int Settings::loadFromJsonObject(Json::Value)")) << document;
    EXPECT_EQ(before, settings_.getJsonObject()) << document;
  }
}

TEST_F(SettingsTree, DatetimeFormShowsTheCurrentTime) {
  // The date-time form is built from the clock: newTime is START_TIME, and displayTime is its
  // formatted text.
  Json::Value datetime = settings_.getJsonObject()["datetimeSettings"];
  EXPECT_EQ("US/Pacific", datetime["timezone"].asString());
  EXPECT_EQ(Json::UInt64(START_TIME), datetime["newTime"].asUInt64());
  EXPECT_EQ(Time(START_TIME).getAsString(false), datetime["displayTime"].asString());
}

TEST_F(SettingsTree, UpdateDatetimeSetsZoneClockAndRtc) {
  ::testing::internal::CaptureStdout();
  // Zone and time arrive in one request.
  ASSERT_EQ(0, settings_.updateDatetime(parse(R"({"timezone": "Europe/Paris", "newTime": 1500000000})")));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("Europe/Paris", settings_.getDatetimeSettings()->getTimezone());
  EXPECT_STREQ("Europe/Paris", std::getenv("TZ"));
  EXPECT_EQ("/usr/share/zoneinfo/Europe/Paris",
            std::filesystem::read_symlink(sandbox_.file("/etc/localtime")).string());
  // The simulated actions record the requested time and the hardware-clock command instead of
  // running them.
  EXPECT_EQ(std::vector<time_t>{1500000000}, actions_.getClockSettings());
  EXPECT_EQ(std::vector<std::string>{"/sbin/hwclock -w -f /dev/rtc1"}, actions_.getHardwareClockCommands());
}

TEST_F(SettingsTree, UpdateDatetimeWithoutAValidTimeLeavesTheClocks) {
  EXPECT_EQ(START_TIME, settings_.getDatetimeSettings()->getNewTime());
  // Missing, negative, fractional and string times: the zone is still taken, but the clocks are
  // not touched.
  for (const char* request : {R"({"timezone": "Asia/Tokyo"})", R"({"timezone": "Asia/Tokyo", "newTime": -5})",
                              R"({"timezone": "Asia/Tokyo", "newTime": 1500000000.5})",
                              R"({"timezone": "Asia/Tokyo", "newTime": "1500000000"})"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, settings_.updateDatetime(parse(request))) << request;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("Asia/Tokyo", settings_.getDatetimeSettings()->getTimezone());
  }
  EXPECT_TRUE(actions_.getClockSettings().empty());
  EXPECT_TRUE(actions_.getHardwareClockCommands().empty());
  // newTime still reads the clock's START_TIME.
  EXPECT_EQ(START_TIME, settings_.getDatetimeSettings()->getNewTime());
}

TEST_F(SettingsTree, UpdateDatetimeReportsAZoneOfTheWrongType) {
  ::testing::internal::CaptureStderr();
  // A zone given as an object fails the whole request with -1, reported through updateDatetime,
  // and the valid newTime is not applied either.
  EXPECT_EQ(-1, settings_.updateDatetime(parse(R"({"timezone": {"name": "UTC"}, "newTime": 1500000000})")));
  EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(
                                   ": while loading settings in int Settings::updateDatetime(Json::Value)"));
  EXPECT_TRUE(actions_.getClockSettings().empty());
  EXPECT_EQ("US/Pacific", settings_.getDatetimeSettings()->getTimezone());
}

}  // namespace
