/*
 * Tests the eQEP counter against the sandbox's position file: reading, what happens when the file
 * is removed, and writing. The counter is declared after the sandbox, so it is built once the
 * sandbox's files exist.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "hal/BlackEQEP.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

class BlackEqepTest : public ::testing::Test {
 protected:
  BoardSandbox sandbox_;
  BlackEQEP counter_{EQEP2};
};

TEST_F(BlackEqepTest, PositionIsHalfTheCountTruncatedTowardZero) {
  EXPECT_EQ("/sys/devices/ocp.3/48304000.epwmss/48304180.eqep/position", counter_.getPositionPath());
  // The raw count is halved with truncation toward zero, so -7 gives -3 and both 1 and -1 give 0.
  const std::pair<long long, int64_t> cases[] = {{7, 3}, {-7, -3}, {8, 4}, {1, 0}, {-1, 0}, {0, 0}};
  for (const auto& c : cases) {
    sandbox_.board().setEqepPosition(c.first);
    // 99 marks the output so that a successful read can be seen to overwrite it.
    int64_t position = 99;
    EXPECT_FALSE(counter_.getPosition(position)) << c.first;  // false means success
    EXPECT_EQ(c.second, position) << c.first;
  }
}

TEST_F(BlackEqepTest, UnreadableCountReportsFailureAndLeavesThePosition) {
  std::remove(sandbox_.file(counter_.getPositionPath()).c_str());
  int64_t position = 42;
  // Without the file the read reports failure (true), keeps 42 and sets positionFileError; writing
  // fails as well.
  EXPECT_TRUE(counter_.getPosition(position));
  EXPECT_EQ(42, position);
  EXPECT_TRUE(counter_.getEqepErrors().positionFileError);
  EXPECT_TRUE(counter_.setPosition(0));
}

TEST_F(BlackEqepTest, SetPositionIsReadBack) {
  for (int64_t wanted : {0, 5, -3}) {
    EXPECT_FALSE(counter_.setPosition(wanted)) << wanted;
    int64_t position = 99;
    EXPECT_FALSE(counter_.getPosition(position));
    EXPECT_EQ(wanted, position);
  }
}

}  // namespace
