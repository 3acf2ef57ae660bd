/*
 * Tests the PWM output against the sandbox's sysfs files: finding the pwm_test directory, period
 * conversion and limit, duty as a percent, refusals without a readable period, the on-time limit
 * and the run state. Before each refused write the file is seeded with a marker value, so a
 * refusal can be seen to leave it unwritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "hal/BlackPWM.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

class BlackPwmTest : public ::testing::Test {
 protected:
  // Paths from the PWM object are mapped into the sandbox by file().
  std::string periodFile() const { return sandbox_.file(pwm_.getPeriodPath()); }
  std::string dutyFile() const { return sandbox_.file(pwm_.getDutyPath()); }

  BoardSandbox sandbox_;
  // Declared after sandbox_, so the sandbox exists when the PWM looks up its directories.
  BlackPWM pwm_{P9_14};
};

TEST_F(BlackPwmTest, FindsItsTestDeviceAndStartsAtDutyZero) {
  // The duty found in the file is overwritten with 0 at construction, and 0 duty reads as 100
  // percent.
  writeWholeFile(sandbox_.file("/sys/devices/ocp.3/pwm_test_P9_16.13/duty"), "250000\n");
  BlackPWM storagePump(P9_16);
  EXPECT_EQ("/sys/devices/ocp.3/pwm_test_P9_16.13", storagePump.getPwmTestPath());
  EXPECT_FALSE(storagePump.getPwmCoreErrors().pwmTestError);
  EXPECT_EQ(0, sandbox_.board().getPwmDutyInNanoseconds(P9_16));
  EXPECT_FLOAT_EQ(100.0f, storagePump.getNumericValue());
}

TEST_F(BlackPwmTest, PeriodIsConvertedToNanosecondsAndLimitedToOneSecond) {
  struct Case {
    uint64_t period;
    timeType unit;
    long long written;  // -1: refused
  };
  // Each period is converted to nanoseconds: 1500 ps truncates to 1 ns. One second is the limit,
  // so 2 s or 1000000001 ns is refused with outOfRange.
  const Case cases[] = {
      {500, microsecond, 500000},
      {20, millisecond, 20000000},
      {1500, picosecond, 1},
      {1000000000, nanosecond, 1000000000},
      {1, second, 1000000000},
      {2, second, -1},
      {1000000001, nanosecond, -1},
      // Would wrap around to 384 ns if the multiplication were not checked.
      {18446744073709552ULL, microsecond, -1},
  };
  for (const Case& c : cases) {
    writeWholeFile(periodFile(), "777\n");
    bool accepted = pwm_.setPeriodTime(c.period, c.unit);
    EXPECT_EQ(c.written >= 0, accepted) << c.period << " unit " << c.unit;
    EXPECT_EQ(c.written < 0, pwm_.getPwmErrors().outOfRange.load()) << c.period << " unit " << c.unit;
    // A refused period leaves the marker 777 in the file.
    EXPECT_EQ(c.written >= 0 ? c.written : 777, pwm_.getNumericPeriodValue()) << c.period << " unit " << c.unit;
  }
}

TEST_F(BlackPwmTest, DutyPercentIsTheShareOfThePeriodNotCoveredByTheDuty) {
  ASSERT_TRUE(pwm_.setPeriodTime(500, microsecond));
  struct Case {
    float percent;
    long long duty;  // -1: refused
  };
  // With a 500000 ns period, duty = period × (100 − percent) / 100, so 25% gives 375000 and 33.3%
  // gives 333500. Values outside 0..100 and NaN are refused.
  const Case cases[] = {{100.0f, 0},  {0.0f, 500000}, {25.0f, 375000},    {33.3f, 333500},
                        {100.5f, -1}, {-0.1f, -1},    {std::nanf(""), -1}};
  for (const Case& c : cases) {
    writeWholeFile(dutyFile(), "123\n");
    EXPECT_EQ(c.duty >= 0, pwm_.setDutyPercent(c.percent)) << c.percent;
    EXPECT_EQ(c.duty >= 0 ? c.duty : 123, pwm_.getNumericDutyValue()) << c.percent;
    if (c.duty >= 0) {
      // Reading back from duty and period recovers the percent within 1e-4.
      EXPECT_NEAR(c.percent, pwm_.getNumericValue(), 1e-4) << c.percent;
    }
  }
}

TEST_F(BlackPwmTest, NothingIsWrittenWithoutAReadablePeriod) {
  writeWholeFile(dutyFile(), "123\n");
  std::remove(periodFile().c_str());
  // Without a period neither a percent nor an on-time can be checked, so both are refused and the
  // duty keeps 123.
  EXPECT_FALSE(pwm_.setDutyPercent(50.0f));
  EXPECT_FALSE(pwm_.setOnTime(0, nanosecond));
  EXPECT_TRUE(pwm_.getPwmErrors().periodFileError);
  EXPECT_EQ("123\n", readWholeFile(dutyFile()));
  EXPECT_EQ(-1, pwm_.getNumericPeriodValue());
  EXPECT_EQ(-1.0f, pwm_.getNumericValue());

  // A zero period also reads as -1 percent instead of dividing by zero.
  writeWholeFile(periodFile(), "0\n");
  EXPECT_EQ(-1.0f, pwm_.getNumericValue());
}

TEST_F(BlackPwmTest, OnTimeMayNotExceedThePeriod) {
  ASSERT_TRUE(pwm_.setPeriodTime(500000, nanosecond));
  // 500 µs equals the whole 500000 ns period and is allowed. One nanosecond more is refused, and
  // the duty stays as it was.
  EXPECT_TRUE(pwm_.setOnTime(500, microsecond));
  EXPECT_EQ(500000, pwm_.getNumericDutyValue());
  EXPECT_FALSE(pwm_.setOnTime(500001, nanosecond));
  EXPECT_TRUE(pwm_.getPwmErrors().outOfRange);
  EXPECT_EQ(500000, pwm_.getNumericDutyValue());
}

TEST_F(BlackPwmTest, RunState) {
  EXPECT_TRUE(pwm_.setRunState(stop));
  EXPECT_FALSE(pwm_.isRunning());
  EXPECT_FALSE(sandbox_.board().isPwmRunning(P9_14));
  EXPECT_TRUE(pwm_.setRunState(run));
  EXPECT_TRUE(pwm_.isRunning());

  // Without the run file, setRunState prints one line naming the path, sets runFileError, and
  // isRunning reports false.
  std::remove(sandbox_.file(pwm_.getRunPath()).c_str());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pwm_.setRunState(run));
  EXPECT_EQ("error in setRunState, runPath = " + pwm_.getRunPath() + "\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(pwm_.getPwmErrors().runFileError);
  EXPECT_FALSE(pwm_.isRunning());
}

}  // namespace
