// The settings tree of a whole application on the simulated board: the names
// it gives the temperature sensors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hal/SystemActions.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"
#include "support/ScopedTimeZone.h"

namespace {

class ApplicationSettings : public ::testing::Test {
 protected:
  ApplicationSettings() {
    BlackLib::setSystemActions(&actions_);
    ::testing::internal::CaptureStdout();
    application = new Zephyrix();
    // Never deleted, like the product's; held here it stays reachable.
    static auto* built = new std::vector<Zephyrix*>();
    built->push_back(application);
    ::testing::internal::GetCapturedStdout();
  }
  ~ApplicationSettings() override {
    application = nullptr;
    BlackLib::setSystemActions(nullptr);
  }

  int load(Settings* settings, const std::string& document) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    EXPECT_TRUE(reader->parse(document.data(), document.data() + document.size(), &value, nullptr));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int result = settings->loadFromJsonObject(value);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return result;
  }

  ScopedTimeZone timeZone_;
  BoardSandbox sandbox_;
  SimSystemActions actions_;
};

TEST_F(ApplicationSettings, LoadedNamesGoToTheTemperatureSensors) {
  Settings* settings = application->getSettings();
  ASSERT_EQ(0, load(settings, R"({"sensorSettings": {"temperatureSensorNames": ["Roof", "Tank"]}})"));
  EXPECT_EQ("Roof", application->getTemperatureSensor(Zephyrix::T1)->getName());
  EXPECT_EQ("Tank", application->getTemperatureSensor(Zephyrix::T2)->getName());
  for (int index = Zephyrix::T3; index <= Zephyrix::T7; ++index) {
    EXPECT_EQ("", application->getTemperatureSensor(index)->getName()) << index;
    EXPECT_EQ("", settings->getSensorSettings()->getTemperatureSensorName(index)) << index;
  }

  // A tree of its own (a copy being checked, say) leaves the sensors alone.
  Settings other;
  ASSERT_EQ(0, load(&other, R"({"sensorSettings": {"temperatureSensorNames": ["Elsewhere"]}})"));
  EXPECT_EQ("Roof", application->getTemperatureSensor(Zephyrix::T1)->getName());
}

}  // namespace
