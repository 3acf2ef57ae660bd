#ifndef ZEPHYRIX_TESTS_CONTROLBENCH_H
#define ZEPHYRIX_TESTS_CONTROLBENCH_H

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "sim/SimBoard.h"
#include "sim/SimSensors.h"
#include "src/app/Zephyrix.h"
#include "src/settings/Settings.h"
#include "src/settings/SystemSettings.h"
#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "platform/VirtualClock.h"

// One application object on a simulated board for the whole test program,
// with a manual virtual clock. The controllers reach everything through
// `application`, so a test sets temperatures and settings on the bench, runs
// a pass and reads the relays, pumps and operation status back.
class ControlBench {
 public:
  // Local times on the bench are those of this zone (eight hours west of
  // UTC, no daylight saving).
  static const char* const TIME_ZONE;
  static const int UTC_OFFSET_SECONDS = -8 * 3600;

  static ControlBench& instance();

  // Points the process at the bench again (system root, clock, SPI backend,
  // application) and puts it in a known state: factory settings of the
  // given system type, override off, relays open, pumps stopped, every
  // thermostat open, T1..T7 at 70 F, no flow, status unknown, Wednesday
  // 2026-06-17 12:00:00 local.
  void reset(SystemSettings::SystemType type);

  Zephyrix& app() { return *application_; }
  Settings& settings() { return *application_->getSettings(); }
  SimBoard& board() { return board_; }
  SimSensors& physical() { return physical_; }
  VirtualClock& clock() { return *clock_; }

  void setTemperature(int sensorNumber, double farenheight);
  void setFlowInGallonsPerMinute(double gallonsPerMinute);
  // Closes or opens a thermostat contact and samples it until the sample
  // ring holds only that state.
  void setThermostat(int zone, bool closed);
  // Epoch seconds of a local date and time of the bench's zone.
  static time_t localTime(int year, int month, int day, int hour, int minute, int second);
  void setLocalTime(int year, int month, int day, int hour, int minute, int second);

  bool isRelayClosed(int relay);
  void setRelay(int relay, bool closed);
  float pumpSpeed(int pump);

 private:
  ControlBench();

  TempDirectory directory_;
  SimBoard board_;
  SimSensors physical_;
  // Never deleted (a worker started by a test may still sleep on the clock
  // when the program ends); held in static storage so they stay reachable.
  static VirtualClock* clock_;
  static Zephyrix* application_;
};

// Fixture of the controller tests: the bench reset to a system type per test
// (and again per row where a table needs it), local times in the bench zone.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { bench().reset(SystemSettings::OPEN_LOOP_RESIDENTIAL); }
  static ControlBench& bench() { return ControlBench::instance(); }

 private:
  ScopedTimeZone timeZone_{ControlBench::TIME_ZONE};
};

#endif
