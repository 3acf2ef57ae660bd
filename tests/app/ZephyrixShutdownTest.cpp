/*
 * Checks how the controller stops: shutdown leaves every relay open and both pumps at 0 % and
 * closes the open energy interval into the saved file, and reboot saves that interval before
 * restarting. A standalone test checks that SafeOutputs::apply changes only the relay pins, the
 * pump PWMs and the export files. The fixture helpers switch outputs on and meter a known minute,
 * so the effect of stopping can be measured.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hal/BlackPWM.h"
#include "records/RecordsFixture.h"
#include "src/app/SafeOutputs.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"

namespace {

class ZephyrixShutdown : public RecordsFixture {
 protected:
  // Closes every relay and runs both pumps at 70 %, so the later safe-output check shows what
  // shutdown changed.
  void switchEverythingOn() {
    for (int relay = 0; relay < app_->getNumberOfRelays(); ++relay) app_->getRelay(relay)->close();
    for (int pump : {Zephyrix::COLLECTOR_PUMP, Zephyrix::STORAGE_PUMP}) app_->getPump(pump)->setPercentSpeed(70);
  }
  void expectOutputsSafe() {
    for (int relay = 0; relay < app_->getNumberOfRelays(); ++relay) {
      EXPECT_FALSE(contacts_.isRelayClosed(relay)) << relay;
    }
    for (int pump : {Zephyrix::COLLECTOR_PUMP, Zephyrix::STORAGE_PUMP}) {
      EXPECT_DOUBLE_EQ(0.0, contacts_.getPumpSpeedInPercent(pump)) << pump;
    }
  }
  // A minute of a loop at 150 F out, 130 F back and 3 gpm in the open interval.
  float meterOneMinute() {
    Energy* energy = app_->getEnergy();
    // Accumulates once, advances the fixture clock a minute and accumulates again, so the open
    // interval covers the 60 s between the two calls.
    energy->accumulateEnergy(steadyLoop(150, 130, 3));
    clock_.advance(std::chrono::seconds(60));
    energy->accumulateEnergy(steadyLoop(150, 130, 3));
    return energy->getIntervalEnergyInBtu();
  }
  Json::Value energyFile() {
    // Reads the energy save file from the fixture's root and fails the test if it is not valid
    // JSON.
    std::ifstream in(file(Energy::saveFileName_));
    Json::Value document;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
    return document;
  }
};

TEST_F(ZephyrixShutdown, OutputsSafeAndOpenIntervalKept) {
  testing::internal::CaptureStdout();
  app_->restoreState();
  switchEverythingOn();
  float open = meterOneMinute();
  // Checks that energy was metered, so a zero result after shutdown cannot pass by accident.
  ASSERT_GT(open, 100.0f);

  app_->shutdown();
  testing::internal::GetCapturedStdout();

  expectOutputsSafe();
  Energy* energy = app_->getEnergy();
  // Shutdown empties the open interval after moving its energy into the closed totals.
  EXPECT_EQ(0.0f, energy->getIntervalEnergyInBtu());
  // The minute metered before the stop is in the totals and on the medium.
  EXPECT_GE(energy->getLastIntervalEnergyInBtu(), open);
  Json::Value saved = energyFile();
  EXPECT_EQ(1u, saved["closedIntervals"].asUInt64());
  // The file stores lifetime energy in millions of BTU, so the interval's BTU are divided by 1e6
  // before comparing.
  EXPECT_NEAR(energy->getLastIntervalEnergyInBtu() / 1e6, saved["lifetimeEnergy"].asDouble(), 1e-9);
}

TEST_F(ZephyrixShutdown, RebootClosesTheOpenIntervalFirst) {
  testing::internal::CaptureStdout();
  app_->restoreState();
  float open = meterOneMinute();
  double savedAtReboot = -1;
  // The handler runs at the moment of reboot, so it sees only what had already been written to the
  // file by then.
  actions_.setRebootHandler([&] { savedAtReboot = energyFile()["lifetimeEnergy"].asDouble(); });
  app_->reboot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, actions_.getRebootCount());
  // The slack of 0.1 % allows for the float-to-double conversion and the scaling by 1e6.
  EXPECT_GE(savedAtReboot * 1e6, open * 0.999);
}

// Every file of the board's GPIO and PWM trees with its content.
std::map<std::string, std::string> boardOutputFiles(const std::string& root) {
  // Keys are paths relative to root. Errors are ignored, so a tree that does not exist adds
  // nothing.
  std::map<std::string, std::string> files;
  for (const char* tree : {"/sys/class/gpio", "/sys/devices"}) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root + tree, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_regular_file(ignored)) {
        std::ifstream in(it->path());
        std::ostringstream content;
        content << in.rdbuf();
        files[it->path().string().substr(root.size())] = content.str();
      }
    }
  }
  return files;
}

TEST(SafeOutputs, StandaloneRunWritesOnlyTheOutputPins) {
  BoardSandbox sandbox;
  SimDigitalIo io(sandbox.board());
  {
    // What a controller killed in the middle of a sunny pass leaves behind.
    for (BlackLib::gpioName pin : SafeOutputs::RELAY_PINS) sandbox.board().setGpioValue(pin, 1);
    // The PWM objects and the temporary pumps end with this block, leaving only the files on the
    // simulated board, as a killed process would.
    BlackLib::BlackPWM collector(SafeOutputs::PUMP_PWMS[Zephyrix::COLLECTOR_PUMP]);
    BlackLib::BlackPWM storage(SafeOutputs::PUMP_PWMS[Zephyrix::STORAGE_PUMP]);
    VariableSpeedPump(&collector, "collector").setPercentSpeed(85);
    VariableSpeedPump(&storage, "storage").setPercentSpeed(40);
  }
  ASSERT_TRUE(io.isRelayClosed(Zephyrix::RELAY3));
  ASSERT_NEAR(85.0, io.getPumpSpeedInPercent(Zephyrix::COLLECTOR_PUMP), 1e-3);
  std::string root = sandbox.file("");
  std::map<std::string, std::string> before = boardOutputFiles(root);

  SafeOutputs::apply();

  for (int relay = Zephyrix::RELAY1; relay <= Zephyrix::RELAY3; ++relay) {
    EXPECT_FALSE(io.isRelayClosed(relay)) << relay;
  }
  EXPECT_DOUBLE_EQ(0.0, io.getPumpSpeedInPercent(Zephyrix::COLLECTOR_PUMP));
  EXPECT_DOUBLE_EQ(0.0, io.getPumpSpeedInPercent(Zephyrix::STORAGE_PUMP));
  // Inputs, the analog front end's lines and everything else stay as they
  // were (the kernel's export files take pin numbers, not states).
  std::map<std::string, std::string> after = boardOutputFiles(root);
  for (const auto& [path, content] : before) {
    // The relay pins 66, 67 and 69, both pump PWM directories (the "pwm_test_P9_1" match covers
    // P9_14 and P9_16) and the export files may change; every other file must keep its content.
    bool output = path.find("/gpio66/") != std::string::npos || path.find("/gpio67/") != std::string::npos ||
                  path.find("/gpio69/") != std::string::npos || path.find("pwm_test_P9_1") != std::string::npos ||
                  path.find("export") != std::string::npos;
    if (!output) {
      // Indexing after with operator[] inserts an empty entry for a vanished file, so deleted
      // files also fail the comparison.
      EXPECT_EQ(content, after[path]) << path;
    }
  }
}

}  // namespace
