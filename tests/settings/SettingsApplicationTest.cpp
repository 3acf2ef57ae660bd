// The settings tree of a whole application on the simulated board: the ZCOM
// selector input and the names given to the temperature sensors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"
#include "support/ScopedTimeZone.h"

namespace {

// Each test gets a fresh application built while the simulated system actions are installed, on a
// sandboxed board whose inputs the tests drive.
class ApplicationSettings : public ::testing::Test {
 protected:
  ApplicationSettings() {
    // Installed before the application is built, so anything its construction asks of the system
    // goes to the simulation.
    BlackLib::setSystemActions(&actions_);
    ::testing::internal::CaptureStdout();
    // Construction prints to the console; the constructor captures that text and then throws it
    // away.
    application = new Zephyrix();
    // Never deleted, like the product's; held here it stays reachable.
    static auto* built = new std::vector<Zephyrix*>();
    // The vector is static, so one vector serves every test in the process: each test's
    // application is added to it and none is freed.
    built->push_back(application);
    ::testing::internal::GetCapturedStdout();
  }
  // The destructor body runs before the members are destroyed, so the global hook is cleared while
  // actions_ still exists.
  ~ApplicationSettings() override {
    application = nullptr;
    BlackLib::setSystemActions(nullptr);
  }

  // Loads a document; its console output goes to *output when given.
  int load(Settings* settings, const std::string& document, std::string* output = nullptr) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    // A document that fails to parse is reported here, but the load below still runs on whatever
    // value the reader left.
    EXPECT_TRUE(reader->parse(document.data(), document.data() + document.size(), &value, nullptr));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Loading can print to both streams; standard error is thrown away and standard output is kept
    // for the caller.
    int result = settings->loadFromJsonObject(value);
    ::testing::internal::GetCapturedStderr();
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
  }

  // What the settings file says the system type is; 0 without a file.
  int savedSystemType() {
    // The file sits under the system root, so each test reads its own sandboxed copy.
    std::string path = BlackLib::systemPath(Settings::saveFileName_);
    // Tests remove the file before a load and then expect 0, which shows that the load wrote
    // nothing.
    if (!std::filesystem::exists(path)) return 0;
    Json::Value saved;
    std::ifstream in(path);
    in >> saved;
    // A file without that member also reads as 0, since jsoncpp gives a null value for a missing
    // member and a null value's asInt is 0.
    return saved["systemSettings"]["systemType"].asInt();
  }

  void setZcomSelector(bool closed) {
    // A closed contact pulls the input low.
    ASSERT_TRUE(sandbox_.board().setGpioValue(ZCOM_SELECTOR_GPIO, closed ? 0 : 1));
  }

  // The input on the simulated board that the selector contact drives.
  static const int ZCOM_SELECTOR_GPIO = 46;

  // Members are built in this order before the constructor body runs, and destroyed in reverse
  // order after the destructor body.
  ScopedTimeZone timeZone_;
  BoardSandbox sandbox_;
  SimSystemActions actions_;
};

TEST_F(ApplicationSettings, LoadedNamesGoToTheTemperatureSensors) {
  Settings* settings = application->getSettings();
  // Names are taken in array order: the first goes to T1 and the second to T2.
  ASSERT_EQ(0, load(settings, R"({"sensorSettings": {"temperatureSensorNames": ["Roof", "Tank"]}})"));
  EXPECT_EQ("Roof", application->getTemperatureSensor(Zephyrix::T1)->getName());
  EXPECT_EQ("Tank", application->getTemperatureSensor(Zephyrix::T2)->getName());
  // Sensors past the listed names stay unnamed, both on the sensor objects and in the settings
  // tree, which uses the same index numbering.
  for (int index = Zephyrix::T3; index <= Zephyrix::T7; ++index) {
    EXPECT_EQ("", application->getTemperatureSensor(index)->getName()) << index;
    EXPECT_EQ("", settings->getSensorSettings()->getTemperatureSensorName(index)) << index;
  }

  // A tree of its own (a copy being checked, say) leaves the sensors alone.
  Settings other;
  // Only the application's own tree feeds its sensors, so T1 must still read "Roof".
  ASSERT_EQ(0, load(&other, R"({"sensorSettings": {"temperatureSensorNames": ["Elsewhere"]}})"));
  EXPECT_EQ("Roof", application->getTemperatureSensor(Zephyrix::T1)->getName());
}

TEST_F(ApplicationSettings, ClosedZcomSelectorMakesAnyDocumentZcomAndSaves) {
  Settings* settings = application->getSettings();
  setZcomSelector(true);
  std::string output;
  // The document asks for type 2 with an on-differential of 11; with the selector closed, both
  // give way.
  ASSERT_EQ(0, load(settings, R"({"systemSettings": {"systemType": 2},
                                  "operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 11}}})",
                    &output));
  // The selector state comes first, then the change, in one unbroken stretch of output.
  EXPECT_NE(std::string::npos, output.find("ZCOM isClosed\nDetected type change to ZCOM\n")) << output;
  EXPECT_EQ(SystemSettings::ZCOM, settings->getSystemSettings()->getSystemType());
  // The type change brings the ZCOM factory values over what was loaded.
  OperationSettings* operation = settings->getOperationSettings();
  // 18 is the ZCOM factory value, and it replaces the 11 that the document carried.
  EXPECT_EQ(18, operation->getSolarRelaySettings()->getOnDifferentialTemperature());
  EXPECT_EQ(RelayThreeSettings::TIMER_MODE, operation->getRelayThreeSettings()->getRelayThreeMode());
  EXPECT_EQ(23, operation->getRelayThreeSettings()->getRelayTimer1().getOnHour());
  // The type change also saves the file, which records ZCOM as 5.
  EXPECT_EQ(5, savedSystemType());

  // Already ZCOM: nothing to change, nothing written.
  std::filesystem::remove(BlackLib::systemPath(Settings::saveFileName_));
  // Because the file was removed, savedSystemType can show whether this second load writes
  // anything.
  ASSERT_EQ(0, load(settings, R"({"systemSettings": {"systemType": 5}})", &output));
  EXPECT_NE(std::string::npos, output.find("ZCOM isClosed\n")) << output;
  EXPECT_EQ(std::string::npos, output.find("Detected")) << output;
  EXPECT_EQ(0, savedSystemType());
}

TEST_F(ApplicationSettings, OpenZcomSelectorMakesZcomCommercialAndSaves) {
  Settings* settings = application->getSettings();
  setZcomSelector(false);
  std::string output;
  // With the selector open, a stored ZCOM type becomes the commercial closed-loop type, which is
  // saved as 3.
  ASSERT_EQ(0, load(settings, R"({"systemSettings": {"systemType": 5}})", &output));
  EXPECT_NE(std::string::npos, output.find("ZCOM !isClosed\nDetected type change from ZCOM\n")) << output;
  EXPECT_EQ(SystemSettings::CLOSED_LOOP_COMMERCIAL, settings->getSystemSettings()->getSystemType());
  EXPECT_EQ(RelayThreeSettings::NONE, settings->getOperationSettings()->getRelayThreeSettings()->getRelayThreeMode());
  EXPECT_FALSE(settings->getOperationSettings()->getAdvancedSystemSettings()->isUseVariableSpeedCollectorPump());
  EXPECT_EQ(3, savedSystemType());

  std::filesystem::remove(BlackLib::systemPath(Settings::saveFileName_));
  // Type 2 with the selector open is not ZCOM, so no change is reported and no file is written.
  ASSERT_EQ(0, load(settings, R"({"systemSettings": {"systemType": 2}})", &output));
  EXPECT_EQ(SystemSettings::CLOSED_LOOP_RESIDENTIAL, settings->getSystemSettings()->getSystemType());
  EXPECT_EQ(std::string::npos, output.find("Detected")) << output;
  EXPECT_EQ(0, savedSystemType());
}

TEST_F(ApplicationSettings, StartingWithoutAFileOnAZcomBoardSavesZcomFactoryValues) {
  setZcomSelector(true);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Restoring state loads the settings, and the closed selector turns the result into ZCOM with
  // its factory values.
  application->restoreState();
  ::testing::internal::GetCapturedStderr();
  std::string output = ::testing::internal::GetCapturedStdout();
  // The load message is the very first thing printed.
  EXPECT_EQ(0u, output.find("loading settings from file\n")) << output;
  Settings* settings = application->getSettings();
  EXPECT_EQ(SystemSettings::ZCOM, settings->getSystemSettings()->getSystemType());
  EXPECT_TRUE(settings->getLoginSettings()->isFactoryPassword());
  EXPECT_TRUE(settings->getOperationSettings()->getAdvancedSystemSettings()->isUseVariableSpeedStoragePump());
  // The file now exists because the type change saved it.
  EXPECT_EQ(5, savedSystemType());
}

}  // namespace
