/*
 * Drives a SensorThread over a simulated board, a manual clock and recorded system actions, and
 * checks what one sampling pass reads and how the button copies the CSV log. sampleInputs takes no
 * application, so tests that need clean sensor values build a new one through newApplication,
 * which also makes it the current application. checkButton returns before its copy ends, so each
 * copy test calls waitForCopy before it looks at the recorded copies or the copied file. The
 * fixture installs its clock and actions globally and clears them in its destructor.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/SystemActions.h"
#include "sim/SimDigitalIo.h"
#include "sim/SimSensors.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/control/Thermostat.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorThread.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"
#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "support/ThreadGate.h"
#include "platform/Clock.h"
#include "platform/VirtualClock.h"

namespace {

// As on the board, application objects are never destroyed; they are kept
// reachable here so that the leak checker does not report them.
Zephyrix* newApplication() {
  // The pointer is set up on the first call only and the vector is never freed, so every fixture
  // and every table row adds one more application to it.
  static std::vector<Zephyrix*>* const built = new std::vector<Zephyrix*>();
  built->push_back(new Zephyrix());
  return application = built->back();
}

// A sandbox board with an application on it, a manual clock at
// 2026-12-05 14:42:00 UTC and recorded system actions.
class SensorThreadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock_ exists before actions_ takes its address,
  // and thread_ is already built when the body installs the clock and actions and creates the
  // application.
  SensorThreadTest() : clock_(1796481720, VirtualClock::Mode::MANUAL), actions_(&clock_) {
    setCurrentClock(&clock_);
    BlackLib::setSystemActions(&actions_);
    zephyrix_ = newApplication();
  }
  ~SensorThreadTest() override {
    application = nullptr;
    BlackLib::setSystemActions(nullptr);
    setCurrentClock(nullptr);
  }

  SensorSettings* sensorSettings() { return zephyrix_->getSettings()->getSensorSettings(); }

  // Declared first, so UTC is in force before any other member is built and until all of them are
  // gone; the expected copy names depend on it.
  ScopedTimeZone utc_{"UTC0"};
  BoardSandbox sandbox_;
  VirtualClock clock_;
  SimSystemActions actions_;
  SimSensors physical_{sandbox_.board()};
  SimDigitalIo contacts_{sandbox_.board()};
  Zephyrix* zephyrix_;
  SensorThread thread_;
};

// Each row gets a fresh application, so a sensor the pass skipped still holds 0, while one it read
// shows the voltage of the simulated inputs set before the loop.
TEST_F(SensorThreadTest, SamplesThePyranometersAndMetersTheSettingsChoose) {
  physical_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, 400.0);
  physical_.setTemperatureInF(Zephyrix::T7, 122.0);  // pin 4 carries 2 V

  struct Case {
    SensorSettings::PyranometerMode pyranometers;
    SensorSettings::MeteringMode metering;
    bool pin3, pin4, meters;
  };
  // The last row casts 7 to a pyranometer mode that no named value covers: the test expects
  // neither pyranometer to be read, while electricity metering still reads both meters. The first
  // row, with pressure metering, reads none of the four.
  const Case cases[] = {
      {SensorSettings::NO_PYRANOMETER, SensorSettings::GRUNDFOS_PRESSURE, false, false, false},
      {SensorSettings::PIN_3, SensorSettings::NO_METERING, true, false, false},
      {SensorSettings::PIN_4, SensorSettings::NO_METERING, false, true, false},
      {SensorSettings::PIN_3_AND_4, SensorSettings::ELECTRICITY, true, true, true},
      {static_cast<SensorSettings::PyranometerMode>(7), SensorSettings::ELECTRICITY, false, false, true},
  };
  for (const Case& row : cases) {
    // Fresh objects hold 0 until they are updated.
    Zephyrix* fresh = newApplication();
    fresh->getSettings()->getSensorSettings()->setPyranometerMode(row.pyranometers);
    fresh->getSettings()->getSensorSettings()->setMeteringMode(row.metering);
    thread_.sampleInputs();
    SCOPED_TRACE(static_cast<int>(row.pyranometers));
    // Any value above 1.0 tells a channel that was read from one still at its initial 0.
    EXPECT_EQ(row.pin3, fresh->getPyranometerPin3()->getSensorVoltage() > 1.0f);
    EXPECT_EQ(row.pin4, fresh->getPyranometerPin4()->getSensorVoltage() > 1.0f);
    EXPECT_EQ(row.meters, fresh->getMainElectrictyMeter()->getSensorVoltage() > 1.0f);
    EXPECT_EQ(row.meters, fresh->getTankElectrictyMeter()->getSensorVoltage() > 1.0f);
  }
}

// One pass with a closed contact makes that thermostat active; after the contact opens, the test
// runs SAMPLE_SIZE passes before expecting it inactive, and does not check whether fewer would do.
TEST_F(SensorThreadTest, EveryPassSamplesTheFourThermostats) {
  contacts_.setThermostatClosed(Zephyrix::Z3, true);
  thread_.sampleInputs();
  contacts_.setThermostatClosed(Zephyrix::Z3, false);
  for (int zone = 0; zone < 4; ++zone) {
    EXPECT_EQ(zone == Zephyrix::Z3, zephyrix_->getThermostat(zone)->isActive()) << zone;
  }
  for (int pass = 0; pass < Thermostat::SAMPLE_SIZE; ++pass) {
    thread_.sampleInputs();
  }
  EXPECT_FALSE(zephyrix_->getThermostat(Zephyrix::Z3)->isActive());
}

TEST_F(SensorThreadTest, OnePressOfS1CopiesTheLogOnceToTheUsbStick) {
  writeWholeFile(sandbox_.file(SensorThread::CSV_LOG_FILE), "Time,T1\n2026/12/05 14:40:00,120.5\n");

  contacts_.setButtonS1Pressed(true);
  for (int pass = 0; pass < 300; ++pass) {  // held for three seconds
    thread_.checkButton();
  }
  // Without this wait the copy thread might not have finished, and the list could still be empty.
  thread_.waitForCopy();
  ASSERT_EQ(1u, actions_.getCopies().size());
  std::string copy = sandbox_.file("/media/status2_2026/12/05_14-42-00.csv");
  EXPECT_EQ(copy, actions_.getCopies()[0].second);
  EXPECT_EQ("Time,T1\n2026/12/05 14:40:00,120.5\n", readWholeFile(copy));

  // One call with the button up ends the press; the 61-second advance changes the time in the
  // name, so the second copy cannot land on the first file.
  contacts_.setButtonS1Pressed(false);
  thread_.checkButton();
  clock_.advance(std::chrono::seconds(61));
  contacts_.setButtonS1Pressed(true);
  thread_.checkButton();
  thread_.waitForCopy();
  ASSERT_EQ(2u, actions_.getCopies().size());
  EXPECT_TRUE(std::filesystem::exists(sandbox_.file("/media/status2_2026/12/05_14-43-01.csv")));
}

// The attempt is recorded once even though it fails, and the second call while the button is still
// held starts no new one.
TEST_F(SensorThreadTest, AFailedCopyIsReportedAndStillLatches) {
  // No data log yet: the copy fails, and holding the button does not retry.
  contacts_.setButtonS1Pressed(true);
  testing::internal::CaptureStdout();
  thread_.checkButton();
  thread_.checkButton();
  thread_.waitForCopy();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, printed.find("FAILED")) << printed;
  EXPECT_EQ(1u, actions_.getCopies().size());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.file("/media/status2_2026/12/05_14-42-00.csv")));
}

TEST_F(SensorThreadTest, NoCopyWithoutMediaMountedAtMedia) {
  // /media is a directory of the internal flash until a stick is mounted on
  // it: a copy there would report success with nothing on the stick.
  writeWholeFile(sandbox_.file(SensorThread::CSV_LOG_FILE), "Time,T1\n");
  // With no media mounted, the press prints the refusal, records no copy and creates not even the
  // target directory.
  actions_.setRemovableMediaMounted(false);
  contacts_.setButtonS1Pressed(true);
  testing::internal::CaptureStdout();
  thread_.checkButton();
  thread_.waitForCopy();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, printed.find("S1 copy refused: no removable media is mounted at /media")) << printed;
  EXPECT_EQ(std::string::npos, printed.find("succeeded")) << printed;
  EXPECT_TRUE(actions_.getCopies().empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.file("/media/status2_2026")));

  // Mounted, the next press copies.
  actions_.setRemovableMediaMounted(true);
  contacts_.setButtonS1Pressed(false);
  thread_.checkButton();
  contacts_.setButtonS1Pressed(true);
  thread_.checkButton();
  thread_.waitForCopy();
  EXPECT_EQ(1u, actions_.getCopies().size());
}

// A copy that waits until the test lets it go on.
class SlowCopyActions : public SimSystemActions {
 public:
  // Blocks in the gate until the test releases it, then copies as the base class does, so the copy
  // is still recorded.
  int copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) override {
    gate.arriveAndWait();
    return SimSystemActions::copyToRemovableMedia(sourcePath, targetPath);
  }
  ThreadGate gate;
};

TEST_F(SensorThreadTest, TheCopyRunsOffTheSamplingLoop) {
  // The copy flushes to a slow stick; sampling goes on meanwhile.
  writeWholeFile(sandbox_.file(SensorThread::CSV_LOG_FILE), "Time,T1\n");
  SlowCopyActions slow;
  BlackLib::setSystemActions(&slow);
  contacts_.setButtonS1Pressed(true);
  auto press = std::async(std::launch::async, [this] { thread_.checkButton(); });
  // If checkButton waited for the copy, it would still be blocked in the gate and this five-second
  // wait would time out.
  bool pressReturned = press.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(pressReturned) << "the press waited for the copy";
  ASSERT_TRUE(slow.gate.waitForArrival());
  thread_.sampleInputs();
  // A second press while the copy runs starts no other copy.
  contacts_.setButtonS1Pressed(false);
  thread_.checkButton();
  contacts_.setButtonS1Pressed(true);
  thread_.checkButton();
  // Released only after the second press, so that press happened while the copy was still running.
  slow.gate.release();
  press.wait();
  thread_.waitForCopy();
  EXPECT_EQ(1u, slow.getCopies().size());
  BlackLib::setSystemActions(&actions_);
}

}  // namespace
