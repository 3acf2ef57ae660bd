#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "hal/BlackEQEP.h"
#include "src/sensors/PulseFlow.h"
#include "support/SimAnalogFrontEnd.h"
#include "platform/VirtualClock.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

class PulseFlowTest : public ::testing::Test {
 protected:
  PulseFlowTest() { setCurrentClock(&clock_); }
  ~PulseFlowTest() override { setCurrentClock(nullptr); }

  long long counterCount() {
    long long count = -1;
    frontEnd_.board.getEqepPosition(&count);
    return count;
  }

  // Passes a second apart with the pulses of each second given before it.
  void feed(PulseFlow& flow, int pulsesPerSecond, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
      frontEnd_.physical.addFlowPulses(pulsesPerSecond);
      clock_.advance(seconds(1));
      flow.updateReading();
    }
  }

  static constexpr time_t START = 1767225600;  // 2026-01-01 00:00:00 UTC
  VirtualClock clock_{START, VirtualClock::Mode::MANUAL};
  SimAnalogFrontEnd frontEnd_;
  BlackLib::BlackEQEP counter_{BlackLib::EQEP2};
};

TEST_F(PulseFlowTest, SteadyFlowReadsSteady) {
  // A meter of 10 pulses per gallon at a steady flow, read once a pass as
  // the operation thread does (a pass a little over a second apart, never
  // quite regular). Once the first minute has gone, every reading is within
  // 2 % of the flow: at 1.75 gpm a second holds 0 or 1 pulse.
  struct Case {
    double gallonsPerMinute;
    bool backwards;
  };
  for (const Case& row : {Case{1.75, false}, Case{0.6, false}, Case{1.75, true}, Case{60.0, false}}) {
    SCOPED_TRACE(row.gallonsPerMinute);
    clock_.setTime(START);
    frontEnd_.board.setEqepPosition(1234);
    PulseFlow flow(&counter_, "Pulse Flow");
    flow.setSensorRanges(&frontEnd_.ranges);
    EXPECT_EQ(0, counterCount());
    double elapsed = 0.0;
    long long pulsesGiven = 0;
    float lowest = 1e9f;
    float highest = 0.0f;
    for (int pass = 0; pass < 200; ++pass) {
      const int stepMilliseconds = 1000 + (pass * 37) % 90;
      clock_.advance(milliseconds(stepMilliseconds));
      elapsed += stepMilliseconds / 1000.0;
      const long long due = static_cast<long long>(PulseFlow::pulsesForFlow(row.gallonsPerMinute, elapsed, 10.0));
      frontEnd_.physical.addFlowPulses(row.backwards ? pulsesGiven - due : due - pulsesGiven);
      pulsesGiven = due;
      flow.updateReading();
      EXPECT_EQ(0, counterCount());
      if (elapsed > 70.0) {
        lowest = std::min(lowest, flow.getValue());
        highest = std::max(highest, flow.getValue());
      }
    }
    EXPECT_NEAR(row.gallonsPerMinute, lowest, 0.02 * row.gallonsPerMinute);
    EXPECT_NEAR(row.gallonsPerMinute, highest, 0.02 * row.gallonsPerMinute);
  }
}

TEST_F(PulseFlowTest, StoppedFlowFallsToZero) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  for (int second = 0; second < 30; ++second) {
    frontEnd_.physical.addFlowPulses(10);
    clock_.advance(seconds(1));
    flow.updateReading();
  }
  ASSERT_FLOAT_EQ(60.0f, flow.getValue());  // 10 pulses/s

  // The pump stops: no 60 gpm held for the minute of waiting for a pulse.
  clock_.advance(seconds(5));
  flow.updateReading();
  EXPECT_LT(flow.getValue(), 15.0f);
  clock_.advance(seconds(30));
  flow.updateReading();
  EXPECT_LT(flow.getValue(), 2.5f);
  clock_.advance(seconds(30));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());

  // Within the same second: the counter is read, the reading follows.
  frontEnd_.physical.addFlowPulses(5);
  clock_.advance(milliseconds(500));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());  // one pass of pulses starts a window
  frontEnd_.physical.addFlowPulses(5);
  clock_.advance(milliseconds(500));
  flow.updateReading();
  EXPECT_FLOAT_EQ(60.0f, flow.getValue());

  EXPECT_EQ(0.0f, flow.getAverage());
  flow.setUnits(FlowSensor::litersPerMinute);
  EXPECT_NEAR(227.12f, flow.getFlowRateInGallonsPerMinute(true), 0.01f);
  EXPECT_NEAR(227.12f, flow.getAverage(), 0.01f);
}

TEST_F(PulseFlowTest, MeterConstantIsReadAtEachUpdateAndZeroGivesNoFlow) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  frontEnd_.ranges.setPulsesPerGallon(5);
  feed(flow, 10, 10);
  EXPECT_FLOAT_EQ(120.0f, flow.getValue());

  frontEnd_.ranges.setPulsesPerGallon(0);
  feed(flow, 10, 1);
  EXPECT_EQ(0.0f, flow.getValue());
}

TEST_F(PulseFlowTest, ClockSetBackStartsANewWindow) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  feed(flow, 10, 10);
  ASSERT_FLOAT_EQ(60.0f, flow.getValue());

  // An hour back: the pulses before it are not timed against the new clock.
  clock_.setTime(START - 3600);
  frontEnd_.physical.addFlowPulses(50);
  flow.updateReading();
  EXPECT_EQ(0, counterCount());
  EXPECT_EQ(0.0f, flow.getValue());
  feed(flow, 5, 10);
  EXPECT_FLOAT_EQ(30.0f, flow.getValue());  // 5 pulses/s since the clock was set
}

TEST_F(PulseFlowTest, FailedCounterReadGivesNoFlow) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  feed(flow, 10, 10);
  ASSERT_FLOAT_EQ(60.0f, flow.getValue());

  // The counter's file cannot be read: no flow, not the last one held.
  const std::string position =
      frontEnd_.board.sandboxPath(SimBoard::OCP_PATH) + "/48304000.epwmss/48304180.eqep/position";
  std::ofstream(position, std::ios::trunc) << "unreadable\n";
  clock_.advance(seconds(1));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());

  // Readable again: the pulses counted since then give the flow.
  ASSERT_TRUE(frontEnd_.board.setEqepPosition(0));
  feed(flow, 5, 10);
  EXPECT_FLOAT_EQ(30.0f, flow.getValue());
}
