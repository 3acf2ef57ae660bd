#include <gtest/gtest.h>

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

  static constexpr time_t START = 1767225600;  // 2026-01-01 00:00:00 UTC
  VirtualClock clock_{START, VirtualClock::Mode::MANUAL};
  SimAnalogFrontEnd frontEnd_;
  BlackLib::BlackEQEP counter_{BlackLib::EQEP2};
};

TEST_F(PulseFlowTest, RateOverWholeSecondsWithTheCounterRestartedEachTime) {
  frontEnd_.board.setEqepPosition(1234);
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);  // 10 pulses per gallon
  EXPECT_EQ(0, counterCount());
  EXPECT_EQ(0.0f, flow.getValue());

  frontEnd_.physical.addFlowPulses(600);
  clock_.advance(seconds(60));
  flow.updateReading();
  EXPECT_FLOAT_EQ(60.0f, flow.getValue());  // 10 pulses/s
  EXPECT_EQ(0, counterCount());

  // Within the same second: the counter is read but neither cleared nor used.
  frontEnd_.physical.addFlowPulses(-30);
  clock_.advance(milliseconds(500));
  flow.updateReading();
  EXPECT_FLOAT_EQ(60.0f, flow.getValue());
  EXPECT_EQ(-60, counterCount());
  clock_.advance(milliseconds(500));
  flow.updateReading();
  EXPECT_FLOAT_EQ(180.0f, flow.getValue());  // 30 pulses/s backwards count as forward

  EXPECT_EQ(0.0f, flow.getAverage());
  flow.setUnits(FlowSensor::litersPerMinute);
  EXPECT_NEAR(681.37f, flow.getFlowRateInGallonsPerMinute(true), 0.01f);
  EXPECT_NEAR(681.37f, flow.getAverage(), 0.01f);
}

TEST_F(PulseFlowTest, MeterConstantIsReadAtEachUpdateAndZeroGivesNoFlow) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  frontEnd_.ranges.setPulsesPerGallon(5);
  frontEnd_.physical.addFlowPulses(100);
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_FLOAT_EQ(120.0f, flow.getValue());

  frontEnd_.ranges.setPulsesPerGallon(0);
  frontEnd_.physical.addFlowPulses(100);
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());
}

TEST_F(PulseFlowTest, ClockSetBackStartsANewInterval) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  frontEnd_.physical.addFlowPulses(100);
  clock_.advance(seconds(10));
  flow.updateReading();
  ASSERT_FLOAT_EQ(60.0f, flow.getValue());

  clock_.setTime(START - 3600);
  frontEnd_.physical.addFlowPulses(50);
  flow.updateReading();
  EXPECT_EQ(0, counterCount());
  frontEnd_.physical.addFlowPulses(50);
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_FLOAT_EQ(30.0f, flow.getValue());  // 5 pulses/s over the 10 s since the clock was set
}

TEST_F(PulseFlowTest, FailedCounterReadGivesNoFlow) {
  PulseFlow flow(&counter_, "Pulse Flow");
  flow.setSensorRanges(&frontEnd_.ranges);
  frontEnd_.physical.addFlowPulses(100);
  clock_.advance(seconds(10));
  flow.updateReading();
  ASSERT_FLOAT_EQ(60.0f, flow.getValue());

  // The counter's file cannot be read: no flow, not the last one held.
  const std::string position =
      frontEnd_.board.sandboxPath(SimBoard::OCP_PATH) + "/48304000.epwmss/48304180.eqep/position";
  std::ofstream(position, std::ios::trunc) << "unreadable\n";
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_EQ(0.0f, flow.getValue());

  // Readable again: the pulses counted since then give the flow.
  ASSERT_TRUE(frontEnd_.board.setEqepPosition(0));
  frontEnd_.physical.addFlowPulses(50);
  clock_.advance(seconds(10));
  flow.updateReading();
  EXPECT_FLOAT_EQ(30.0f, flow.getValue());
}
