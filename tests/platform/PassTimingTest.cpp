#include "platform/PassTiming.h"

#include <gtest/gtest.h>

#include "platform/VirtualClock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class PassTimingTest : public ::testing::Test {
 protected:
  void SetUp() override { setCurrentClock(&clock_); }
  void TearDown() override { setCurrentClock(nullptr); }

  // One pass that works for `work`, then the wait until the next starts.
  void pass(milliseconds work, milliseconds untilNext) {
    timing_.passStarted();
    clock_.advance(work);
    timing_.passEnded();
    clock_.advance(untilNext);
  }

  VirtualClock clock_{1765000000, VirtualClock::Mode::MANUAL};
  PassTiming timing_{seconds(1), milliseconds(100)};
};

TEST_F(PassTimingTest, CountsOnlyPassesThatStartTooLongAfterTheirTime) {
  pass(milliseconds(200), milliseconds(1000));  // the first is due whenever it comes
  pass(milliseconds(30), milliseconds(1100));   // on the limit: not late
  pass(milliseconds(450), milliseconds(1350));  // the next starts 350 ms late
  timing_.passStarted();

  PassTiming::Figures figures = timing_.figures();
  EXPECT_EQ(4u, figures.passes);
  EXPECT_EQ(1u, figures.latePasses);
  EXPECT_NEAR(0.35, figures.maxLatenessSeconds, 1e-9);
  EXPECT_NEAR(0.45, figures.maxDurationSeconds, 1e-9);
}

TEST_F(PassTimingTest, AClockSetForwardOrBackIsNoLatePass) {
  pass(milliseconds(10), milliseconds(1000));
  timing_.passStarted();
  timing_.passEnded();
  clock_.setTime(1765000000 + 86400);  // set a day ahead while the worker sleeps
  timing_.passStarted();
  timing_.passEnded();
  clock_.setTime(1765000000 - 86400);
  timing_.passStarted();

  PassTiming::Figures figures = timing_.figures();
  EXPECT_EQ(4u, figures.passes);
  EXPECT_EQ(0u, figures.latePasses);
  EXPECT_LT(figures.maxLatenessSeconds, 0.1);
}

}  // namespace
