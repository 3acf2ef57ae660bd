// Rules of single sections beyond their key tables: the JSON library's
// conversions, factory values per system type, thermostat flags, bit fields,
// the cold-sensor high limit, timers and addresses.
#include <gtest/gtest.h>

#include <string>

#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"

namespace {

// Parses with jsoncpp. A parse error fails the current test and reports the reader's errors
// together with the text that was given.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
  return value;
}

// A value posted in a form other than the one written, and what it loads as.
struct Conversion {
  // One of the names loadAndWrite recognizes: solar, relayThree, advanced, sensor or timer.
  const char* section;
  const char* posted;  // the section's document
  const char* key;
  // Keys absent from posted take their fallbacks, so only this one key is compared.
  Json::Value written;  // the key in the section's JSON afterwards
};

// Loads posted into a fresh default section chosen by name and expects status 0. An unknown name
// records a failure and returns a null value.
Json::Value loadAndWrite(const std::string& section, const Json::Value& posted) {
  // The temporary section passed in binds to auto&& and lives until the full call expression ends,
  // so getJsonObject runs on the same object that loaded.
  auto run = [&](auto&& settings) {
    EXPECT_EQ(0, settings.loadFromJsonObject(posted)) << section;
    return settings.getJsonObject();
  };
  if (section == "solar") return run(SolarRelaySettings());
  if (section == "relayThree") return run(RelayThreeSettings());
  if (section == "advanced") return run(AdvancedSystemSettings());
  if (section == "sensor") return run(SensorSettings());
  if (section == "timer") return run(RelayTimerSettings());
  ADD_FAILURE() << "no section " << section;
  return Json::Value();
}

TEST(SettingsConversion, FollowsTheJsonLibraryRules) {
  const Conversion conversions[] = {
      // Reals read into whole numbers are cut toward zero.
      {"solar", R"({"glycolConcentration": 50.9})", "glycolConcentration", 50},
      {"solar", R"({"onDifferentialTemperature": -3.7})", "onDifferentialTemperature", -3},
      {"relayThree", R"({"recircTemperatureSetpoint": 120.7})", "recircTemperatureSetpoint", 120.0},
      {"advanced", R"({"collectorPumpSpeed": 62.9})", "collectorPumpSpeed", 62},
      {"advanced", R"({"storagePumpSpeed": 99.99})", "storagePumpSpeed", 99},
      {"advanced", R"({"lowestHxBypassTemperature": 35.5})", "lowestHxBypassTemperature", 35},
      {"advanced", R"({"numberOfPlenarA": 2.99})", "numberOfPlenarA", 2},
      {"advanced", R"({"customCollectorArea": 12})", "customCollectorArea", 12.0},
      // Null, booleans and numbers convert into each other.
      {"solar", R"({"glycolConcentration": null})", "glycolConcentration", 0},
      {"solar", R"({"glycolConcentration": true})", "glycolConcentration", 1},
      {"solar", R"({"useTankHighLimit": 2})", "useTankHighLimit", true},
      {"solar", R"({"useTankHighLimit": 0.0})", "useTankHighLimit", false},
      {"solar", R"({"useTankHighLimit": null})", "useTankHighLimit", false},
      {"sensor", R"({"pyranmometerConstant": true})", "pyranmometerConstant", 1.0},
      {"timer", R"({"enableDaysOfWeek": [1, 0, null]})", "enableDaysOfWeek",
       parse("[true, false, false, false, false, false, false]")},
      // A number or boolean where text is wanted becomes its text.
      {"sensor", R"({"temperatureSensorNames": ["Roof", 2]})", "temperatureSensorNames",
       parse(R"(["Roof", "2", "", "", "", "", ""])")},
  };
  // Worked cases from the rows: -3.7 gives -3, not -4, so the cut is toward zero; [1, 0, null]
  // sets only the first of seven days; ["Roof", 2] is padded with "" to seven names.
  for (const Conversion& conversion : conversions) {
    Json::Value written = loadAndWrite(conversion.section, parse(conversion.posted));
    EXPECT_EQ(conversion.written, written[conversion.key]) << conversion.posted;
  }
}

// 3e10 is above the largest int (about 2.1e9), so the third key fails. The test expects -1 and an
// "Exception :" message, and the first two keys keep their posted values.
TEST(SettingsConversion, NumberOutOfTheIntegerRangeStopsTheSection) {
  SolarRelaySettings solar;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, solar.loadFromJsonObject(parse(R"({"onDifferentialTemperature": 7, "useTankAverage": true,
                                                   "offDifferentialTemperature": 3e10})")));
  EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("Exception :"));
  EXPECT_EQ(7, solar.getOnDifferentialTemperature());
  EXPECT_TRUE(solar.isUseTankAverage());
  EXPECT_EQ(5, solar.getOffDifferentialTemperature());  // the constructor's value
}

// Each row gives the values loadDefaults sets for one type. The asserts after the row-based checks
// hold the same for all six types.
TEST(SolarRelayDefaults, DependOnTheSystemType) {
  struct Row {
    SystemSettings::SystemType type;
    int on, off, glycol, hysteresis, useful;
  };
  const Row rows[] = {{SystemSettings::OPEN_LOOP_RESIDENTIAL, 9, 4, 0, 5, 80},
                      {SystemSettings::CLOSED_LOOP_RESIDENTIAL, 18, 5, 50, 5, 82},
                      {SystemSettings::CLOSED_LOOP_COMMERCIAL, 18, 5, 50, 5, 82},
                      {SystemSettings::CLOSED_LOOP_COMBINATION, 18, 5, 50, 5, 82},
                      {SystemSettings::ZCOM, 18, 5, 50, 5, 82},
                      {SystemSettings::CLOSED_LOOP_POOL, 18, 5, 50, 1, 75}};
  for (const Row& row : rows) {
    SolarRelaySettings solar;
    solar.loadDefaults(row.type);
    EXPECT_EQ(row.on, solar.getOnDifferentialTemperature()) << row.type;
    EXPECT_EQ(row.off, solar.getOffDifferentialTemperature()) << row.type;
    EXPECT_EQ(row.glycol, solar.getGlycolConcentration()) << row.type;
    EXPECT_EQ(row.hysteresis, solar.getTankHighLimitHysteresisTemperature()) << row.type;
    EXPECT_EQ(row.useful, solar.getUsefulCollectorTemperature()) << row.type;
    EXPECT_EQ(160, solar.getTankHighLimitTemperature());
    EXPECT_TRUE(solar.isUseTankHighLimit());
    EXPECT_EQ(120, solar.getVacationModeTemperature());
    EXPECT_TRUE(solar.isUseFreezeRecirculationMode());
  }
}

TEST(OperationDefaults, ZcomRunsRelayThreeOnTimersAndBothPumpsAtVariableSpeed) {
  OperationSettings zcom;
  zcom.loadDefaults(SystemSettings::ZCOM);
  RelayThreeSettings* relayThree = zcom.getRelayThreeSettings();
  EXPECT_EQ(RelayThreeSettings::TIMER_MODE, relayThree->getRelayThreeMode());
  EXPECT_EQ(23, relayThree->getRelayTimer1().getOnHour());
  EXPECT_EQ(23, relayThree->getRelayTimer2().getOnHour());
  EXPECT_TRUE(zcom.getAdvancedSystemSettings()->isUseVariableSpeedCollectorPump());
  EXPECT_TRUE(zcom.getAdvancedSystemSettings()->isUseVariableSpeedStoragePump());

  // Loading ZCOM first, then another type, shows that loadDefaults overwrites the ZCOM relay mode,
  // timer hour and storage pump speed instead of keeping them.
  for (auto type : {SystemSettings::OPEN_LOOP_RESIDENTIAL, SystemSettings::CLOSED_LOOP_COMMERCIAL,
                    SystemSettings::CLOSED_LOOP_POOL}) {
    OperationSettings other;
    other.loadDefaults(SystemSettings::ZCOM);
    other.loadDefaults(type);
    EXPECT_EQ(RelayThreeSettings::NONE, other.getRelayThreeSettings()->getRelayThreeMode()) << type;
    EXPECT_EQ(0, other.getRelayThreeSettings()->getRelayTimer1().getOnHour()) << type;
    EXPECT_FALSE(other.getAdvancedSystemSettings()->isUseVariableSpeedStoragePump()) << type;
  }
}

// Three type-independent values are changed first (190, 11, 50), so the test can see them reset to
// 160, 74 and 60.
TEST(OperationDefaults, UnknownTypeIsReportedAndLeavesTheTypeDependentValues) {
  OperationSettings operation;
  SensorSettings sensors;
  operation.loadDefaults(SystemSettings::ZCOM);
  sensors.loadDefaults(SystemSettings::ZCOM);
  operation.getSolarRelaySettings()->setTankHighLimitTemperature(190);
  operation.getRelayThreeSettings()->setGasTankRecoveryRate(11);
  sensors.setLineFrequency(50);

  ::testing::internal::CaptureStderr();
  // 7 is cast to SystemType and is none of the six types these tests use. The expected result is
  // an "UNKNOWN SYSTEM TYPE" line on stderr, while the type-independent resets still happen.
  operation.loadDefaults(static_cast<SystemSettings::SystemType>(7));
  sensors.loadDefaults(static_cast<SystemSettings::SystemType>(7));
  std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(std::string::npos, errors.find("UNKNOWN SYSTEM TYPE\n"));
  // Type-independent values are set ...
  EXPECT_EQ(160, operation.getSolarRelaySettings()->getTankHighLimitTemperature());
  EXPECT_EQ(74, operation.getRelayThreeSettings()->getGasTankRecoveryRate());
  EXPECT_EQ(60, sensors.getLineFrequency());
  // ... the ZCOM ones stay.
  EXPECT_EQ(18, operation.getSolarRelaySettings()->getOnDifferentialTemperature());
  EXPECT_EQ(RelayThreeSettings::TIMER_MODE, operation.getRelayThreeSettings()->getRelayThreeMode());
  EXPECT_EQ(23, operation.getRelayThreeSettings()->getRelayTimer2().getOnHour());
  EXPECT_TRUE(operation.getAdvancedSystemSettings()->isUseVariableSpeedCollectorPump());
  // Values that depend on the type keep what the ZCOM load gave, e.g. hot energy sensor 6 and on
  // differential 18.
  EXPECT_EQ(6, sensors.getHotEnergyTemperatureSensorNumber());
}

TEST(SensorDefaults, HotEnergySensorByTypeAndNamesKept) {
  // Types 1 and 2 expect hot energy sensor 0, and types 3 to 6 expect 6.
  for (int type = 1; type <= 6; ++type) {
    SensorSettings sensors;
    sensors.setTemperatureSensorName("Roof", 0);
    sensors.loadDefaults(static_cast<SystemSettings::SystemType>(type));
    EXPECT_EQ(type <= 2 ? 0 : 6, sensors.getHotEnergyTemperatureSensorNumber()) << type;
    EXPECT_EQ(5, sensors.getColdEnergyTemperatureSensorNumber());
    EXPECT_EQ(10, sensors.getGrundfosFlowLowRange());
    EXPECT_EQ(200, sensors.getGrundfosFlowHighRange());
    EXPECT_EQ(SensorSettings::NO_PYRANOMETER, sensors.getPyranometerMode());
    // A name set before loadDefaults survives it, while name 1 reads "T2" after it.
    EXPECT_EQ("Roof", sensors.getTemperatureSensorName(0));
    EXPECT_EQ("T2", sensors.getTemperatureSensorName(1));
  }
}

TEST(SystemSettingsType, CommercialAreThreeAndFive) {
  SystemSettings system;
  for (int type = 1; type <= 6; ++type) {
    system.setSystemType(static_cast<SystemSettings::SystemType>(type));
    // Only types 3 and 5 count as commercial.
    EXPECT_EQ(type == 3 || type == 5, system.isCommercial()) << type;
  }
  // A type outside the list is kept as posted.
  EXPECT_EQ(0, system.loadFromJsonObject(parse(R"({"systemType": 9})")));
  EXPECT_EQ(9, system.getSystemType());
}

TEST(ThermostatFlags, ReadOnlyWhenThermostatsAreUsed) {
  const char* flags =
      R"("useThermostat1": true, "useThermostat2": true, "useThermostat3": false, "useThermostat4": true)";
  RelayTwoSettings relayTwo;
  RelayThreeSettings relayThree;
  ::testing::internal::CaptureStdout();
  // With the enabling flag false, the four flags after it are not read and the bitfield stays 0.
  // The load results are not checked here.
  relayTwo.loadFromJsonObject(parse(std::string("{\"useThermostats\": false, ") + flags + "}"));
  relayThree.loadFromJsonObject(parse(std::string("{\"aquastatUseThermostats\": false, ") + flags + "}"));
  EXPECT_EQ(0u, relayTwo.getUseThermostatsBitfield());
  EXPECT_EQ(0u, relayThree.getUseThermostatsBitfield());

  relayTwo.loadFromJsonObject(parse(std::string("{\"useThermostats\": true, ") + flags + "}"));
  relayThree.loadFromJsonObject(parse(std::string("{\"aquastatUseThermostats\": true, ") + flags + "}"));
  // RelayThreeSettings prints isAquastatUseThermostats lines to stdout on each load, and the test
  // pins their exact text.
  std::string output = ::testing::internal::GetCapturedStdout();
  // Flags true, true, false, true set bits 0, 1 and 3: 1 + 2 + 8 = 11.
  EXPECT_EQ(11u, relayTwo.getUseThermostatsBitfield());
  EXPECT_EQ(11u, relayThree.getUseThermostatsBitfield());
  EXPECT_TRUE(relayTwo.isUseThermostats());
  EXPECT_EQ(
      "isAquastatUseThermostats():0\nisAquastatUseThermostats(): false\n"
      "isAquastatUseThermostats():1\nisAquastatUseThermostats(): true\n",
      output);

  relayTwo.setUseThermostat1(true);
  relayTwo.setUseThermostat2(false);
  relayTwo.setUseThermostat3(true);
  relayTwo.setUseThermostat4(false);
  // The setters turn on only thermostats 1 and 3, so the bitfield is 1 + 4 = 5.
  EXPECT_EQ(5u, relayTwo.getUseThermostatsBitfield());
}

TEST(RelayThree, RecirculationFallbacksAndABadTimerThatDoesNotStopTheRelay) {
  RelayThreeSettings relayThree;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // relayTimer1 fails at onMinute, which the test expects to be reported under the
  // RelayTimerSettings signature. The relay's own load still returns 0 and goes on to
  // gasTankSetTemperature.
  int result = relayThree.loadFromJsonObject(parse(R"({"relayThreeMode": 4,
      "relayTimer1": {"onHour": 6, "onMinute": "half past"}, "relayTimer2": {"onHour": 7},
      "gasTankSetTemperature": 130})"));
  std::string errors = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, result);
  EXPECT_NE(std::string::npos, errors.find("int RelayTimerSettings::loadFromJsonObject(Json::Value)"));
  // onHour was read before the failing onMinute, so it keeps the posted 6.
  EXPECT_EQ(6, relayThree.getRelayTimer1().getOnHour());
  EXPECT_EQ(7, relayThree.getRelayTimer2().getOnHour());
  EXPECT_EQ(130, relayThree.getGasTankSetTemperature());
  // Posted mode 4 is expected to read back as SIMPLE_DIFFERENTIAL_MODE. The recirculation keys are
  // all absent, so they take their fallbacks.
  EXPECT_EQ(RelayThreeSettings::SIMPLE_DIFFERENTIAL_MODE, relayThree.getRelayThreeMode());
  EXPECT_EQ(RelayThreeSettings::VFS_FLOW_SENSOR, relayThree.getRecircFlowSensorNumber());
  EXPECT_EQ(5, relayThree.getRecircDemandTimeout());
  EXPECT_EQ(2, relayThree.getRecircTemperatureSensorNumber());
  EXPECT_FLOAT_EQ(110.0f, relayThree.getRecircTemperatureSetpoint());
}

TEST(RelayThree, ColdSensorHighLimitWithHysteresis) {
  RelayThreeSettings relayThree;
  relayThree.setColdSensorHighLimitTemperature(160);
  relayThree.setHighLimitHysteresisTemperature(5);
  relayThree.setUseColdSensorHighLimitTemperature(true);
  // With limit 160 and hysteresis 5, the readings expect the limit to be active down to 155.0 (160
  // - 5) and inactive at 154.9.
  EXPECT_TRUE(relayThree.isHighLimitActive(160.5f));
  EXPECT_TRUE(relayThree.isHighLimitActive(156.0f));
  EXPECT_TRUE(relayThree.isHighLimitActive(155.0f));
  EXPECT_FALSE(relayThree.isHighLimitActive(154.9f));
  relayThree.setUseColdSensorHighLimitTemperature(false);
  // With the flag off, the limit is never active, even at 200.
  EXPECT_FALSE(relayThree.isHighLimitActive(156.0f));
  EXPECT_FALSE(relayThree.isHighLimitActive(200.0f));
}

TEST(RelayTimer, MinutesOfDayDaysAndCopies) {
  RelayTimerSettings timer;
  ASSERT_EQ(0, timer.loadFromJsonObject(parse(R"({"onHour": 7, "onMinute": 30, "offHour": 18, "offMinute": 15,
                                                  "enableDaysOfWeek": [true, true, true]})")));
  // 7:30 is 7 * 60 + 30 = 450, and 18:15 is 18 * 60 + 15 = 1095.
  EXPECT_EQ(450, timer.getOnMinuteOfDay());
  EXPECT_EQ(1095, timer.getOffMinuteOfDay());
  // Three true days set bits 0 to 2 (0x07), and the days not posted stay off.
  EXPECT_EQ(0x07u, timer.getEnableDaysOfWeek());
  timer.setEnableDaysOfWeek(true, 6);
  EXPECT_TRUE(timer.getEnableDaysOfWeek(6));
  // Enabling day 6 adds bit 0x40, giving 0x47. Index 7 is past the seven days and throws.
  EXPECT_EQ(0x47u, timer.getEnableDaysOfWeek());
  EXPECT_THROW(timer.getEnableDaysOfWeek(7), std::out_of_range);

  RelayThreeSettings relayThree;
  relayThree.setRelayTimer2(timer);
  timer.setOnHour(9);  // the relay holds a copy
  // setRelayTimer2 stored a copy, so changing timer afterwards leaves the relay's onHour at 7.
  EXPECT_EQ(7, relayThree.getRelayTimer2().getOnHour());
  EXPECT_EQ(0x47u, relayThree.getRelayTimer2().getEnableDaysOfWeek());
  RelayTimerSettings copy(relayThree.getRelayTimer2());
  EXPECT_EQ(timer.getOffMinuteOfDay(), copy.getOffMinuteOfDay());
}

TEST(NetworkAddresses, OctetsAndDottedText) {
  NetworkSettings network;
  // The constructor's addresses and type differ from the load fallbacks, which are all-zero octets
  // and NONE.
  EXPECT_EQ("192.168.1.100", network.getStaticIpAddress());
  EXPECT_EQ("255.255.255.0", network.getSubnetMask());
  EXPECT_EQ("192.168.1.1", network.getGatewayIpAddress());
  ASSERT_EQ(0, network.loadFromJsonObject(parse(R"({"staticIpAddress": [10, 0, 0], "subnetMask": [255, 0, 0, 0],
                                                    "wifiSsid": "barn"})")));
  // Only three octets were posted, so the fourth reads 0, and the absent gateway takes all zeros.
  EXPECT_EQ("10.0.0.0", network.getStaticIpAddress());
  EXPECT_EQ("0.0.0.0", network.getGatewayIpAddress());
  EXPECT_EQ(255, network.getSubnetMask(0));
  // Writes 7 into octet index 3, the last one in the dotted text.
  network.setGatewayIpAddress(7, 3);
  EXPECT_EQ("0.0.0.7", network.getGatewayIpAddress());
  EXPECT_EQ("barn", network.getWifiSsid());
  EXPECT_EQ(NetworkSettings::NONE, network.getNetworkType());
  // loadDefaults brings back the constructor's addresses and sets the network type and encryption.
  network.loadDefaults();
  EXPECT_EQ("192.168.1.100", network.getStaticIpAddress());
  EXPECT_EQ(NetworkSettings::ETHERNET, network.getNetworkType());
  EXPECT_EQ(NetworkSettings::WPA, network.getWifiEncryptionType());
}

TEST(CompactForm, IsOneLine) {
  NetworkSettings network;
  // The expected text has members sorted by name, with no spaces and no trailing newline.
  EXPECT_EQ(R"({"addressType":0,"gatewayIpAddress":[192,168,1,1],"networkType":1,"staticIpAddress":[192,168,1,100],)"
            R"("subnetMask":[255,255,255,0],"wifiEncryptionType":2,"wifiPassphrase":"","wifiSsid":""})",
            network.getAsJsonString());
}

}  // namespace
