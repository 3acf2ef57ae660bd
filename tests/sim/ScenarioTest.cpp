/*
 * Checks that Scenario turns a text of "time input value" lines into timed input steps and hands
 * them out as simulated time passes. parse skips comments and blank lines, accepts tabs and CRLF
 * endings, and sorts the steps by time, keeping file order on ties. It stops at the first
 * malformed line with a line number and reason, keeping no steps. takeStepsDueBy then hands each
 * step out once. getNextStepTime and isFinished report what is left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <variant>

#include "sim/Scenario.h"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Input = Scenario::Input;
using State = Scenario::State;

// parse returns 0 on success and -1 on a malformed line, as the tests below check.
Scenario parsed(const std::string& text, int* status) {
  Scenario scenario;
  std::istringstream input(text);
  *status = scenario.parse(input);
  return scenario;
}

}  // namespace

TEST(ScenarioParse, ReadsEveryInputKindInTimeOrder) {
  const std::string text =
      "# morning: cut the collector lead\n"
      "\n"
      "600 T1 open   # lead cut\n"
      "  0\tT2  120.5\r\n"
      "600 T7 -4\n"
      "300 Z4 closed\n"
      "+1e2 S1 press\n"
      "600 T3 short\n"
      "0 VFS_FLOW 2.5\n"
      "0.5 PULSE_FLOW 0\n"
      "0 PRESSURE -2.5\n"
      "0 PYRANOMETER3 850\n"
      "0 PYRANOMETER4 0\n"
      "0 MAIN_CT 12\n"
      "0 TANK_CT 4.25\n"
      "0 ZCOM open\n"
      "0 OPTION2 closed\n"
      "120 S1 release\n"
      "130 MEDIA unmounted\n"
      "140 MEDIA mounted\n"
      "   # an indented comment\n";
  int status = 0;
  Scenario scenario = parsed(text, &status);
  ASSERT_EQ(0, status) << scenario.getErrorMessage();

  // index is the input's number from zero: T2 is TEMPERATURE 1, Z4 is THERMOSTAT 3.
  struct Expected {
    double time;
    Input input;
    int index;
    std::variant<double, State> value;
    // The 1-based line of the file the step came from, kept for reports.
    int line;
  };
  // Equal times keep the order of the file.
  const Expected expected[] = {
      {0, Input::TEMPERATURE, 1, 120.5, 4},
      {0, Input::VFS_FLOW, 0, 2.5, 9},
      {0, Input::PRESSURE, 0, -2.5, 11},
      {0, Input::PYRANOMETER_PIN3, 0, 850.0, 12},
      {0, Input::PYRANOMETER_PIN4, 0, 0.0, 13},
      {0, Input::MAIN_CT, 0, 12.0, 14},
      {0, Input::TANK_CT, 0, 4.25, 15},
      {0, Input::ZCOM, 0, State::OPEN, 16},
      {0, Input::OPTION2, 0, State::CLOSED, 17},
      {0.5, Input::PULSE_FLOW, 0, 0.0, 10},
      {100, Input::BUTTON_S1, 0, State::PRESS, 7},
      {120, Input::BUTTON_S1, 0, State::RELEASE, 18},
      {130, Input::MEDIA, 0, State::UNMOUNTED, 19},
      {140, Input::MEDIA, 0, State::MOUNTED, 20},
      {300, Input::THERMOSTAT, 3, State::CLOSED, 6},
      {600, Input::TEMPERATURE, 0, State::OPEN, 3},
      {600, Input::TEMPERATURE, 6, -4.0, 5},
      {600, Input::TEMPERATURE, 2, State::SHORT, 8},
  };
  const auto& steps = scenario.getSteps();
  // Comment and blank lines give no step, so the 20 input lines yield 18 steps... no: the 18
  // expected steps are the 18 input lines of the file.
  ASSERT_EQ(std::size(expected), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(expected[i].time, steps[i].timeInSeconds);
    EXPECT_EQ(expected[i].input, steps[i].input);
    EXPECT_EQ(expected[i].index, steps[i].index);
    EXPECT_EQ(expected[i].value, steps[i].value);
    EXPECT_EQ(expected[i].line, steps[i].lineNumber);
  }
}

TEST(ScenarioParse, ReportsTheFirstMalformedLine) {
  struct Case {
    std::string line;
    std::string reason;
  };
  // Reasons are matched as prefixes, so a case may give only the start of the text. Input names
  // are case-sensitive, T runs from T1 to T7, and Z from Z1 to Z4. Comma decimals, hex, nan and
  // inf are rejected.
  const Case cases[] = {
      {"10 T1 12,5", "bad value \"12,5\" for T1: expected a temperature in F, open or short"},
      {"10 T1 0x40", "bad value \"0x40\" for T1"},
      {"10 T1 nan", "bad value \"nan\" for T1"},
      {"10 T1 closed", "bad value \"closed\" for T1"},
      {"10 FLOW 3", "unknown input \"FLOW\""},
      {"10 T8 100", "unknown input \"T8\""},
      {"10 T0 100", "unknown input \"T0\""},
      {"10 t1 100", "unknown input \"t1\""},
      {"10 Z5 closed", "unknown input \"Z5\""},
      {"10 Z1 maybe", "bad value \"maybe\" for Z1: expected closed or open"},
      {"10 Z1 short", "bad value \"short\" for Z1"},
      {"10 S1 closed", "bad value \"closed\" for S1: expected press or release"},
      {"10 MEDIA open", "bad value \"open\" for MEDIA: expected mounted or unmounted"},
      {"10 VFS_FLOW -1", "bad value \"-1\" for VFS_FLOW: expected a flow in gpm, not negative"},
      {"10 PYRANOMETER3 -5", "bad value \"-5\" for PYRANOMETER3"},
      {"10 T1", "missing value for T1: expected a temperature in F, open or short"},
      {"10", "missing input after the time"},
      {"10 T1 100 F", "extra field \"F\""},
      {"-5 T1 100", "negative time \"-5\""},
      {"2e9 T1 100", "time too late \"2e9\""},
      {"ten T1 100", "bad time \"ten\""},
      {"inf T1 100", "bad time \"inf\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Line 4 is the bad one; a later bad line is not the one reported.
    int status = 0;
    Scenario scenario = parsed("0 T1 100\n# comment\n\n" + c.line + "  # why\n20 T9 1\n", &status);
    EXPECT_EQ(-1, status);
    EXPECT_EQ(4, scenario.getError().lineNumber);
    // find returning 0 means the reason starts with the expected text.
    EXPECT_EQ(0u, scenario.getError().reason.find(c.reason)) << scenario.getError().reason;
    EXPECT_EQ("line 4: " + scenario.getError().reason, scenario.getErrorMessage());
    EXPECT_TRUE(scenario.getSteps().empty());
  }
}

TEST(ScenarioSteps, FetchesTheStepsDueOnceEach) {
  int status = 0;
  // Sorted, this is S1 at 0 s, Z1 and Z2 at 5 s, then T1 at 10 s.
  Scenario scenario = parsed("10 T1 open\n5 Z1 closed\n5 Z2 closed\n0 S1 press\n", &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(1u, scenario.takeStepsDueBy(seconds(0)).size());
  EXPECT_EQ(seconds(5), scenario.getNextStepTime());
  // 4999 ms is just short of 5 s, so nothing is due yet.
  EXPECT_TRUE(scenario.takeStepsDueBy(milliseconds(4999)).empty());
  auto due = scenario.takeStepsDueBy(seconds(7));
  ASSERT_EQ(2u, due.size());
  // The two steps due at 5 s come out in file order, Z1 then Z2.
  EXPECT_EQ(0, due[0].index);
  EXPECT_EQ(1, due[1].index);
  EXPECT_FALSE(scenario.isFinished());
  // Steps already taken are not handed out again.
  EXPECT_TRUE(scenario.takeStepsDueBy(seconds(7)).empty());
  due = scenario.takeStepsDueBy(hours(1));
  ASSERT_EQ(1u, due.size());
  EXPECT_EQ(Input::TEMPERATURE, due[0].input);
  EXPECT_TRUE(scenario.isFinished());
  // Once every step is taken, the next time is the largest nanosecond count.
  EXPECT_EQ(nanoseconds::max(), scenario.getNextStepTime());
}

TEST(ScenarioSteps, SubSecondTimesAreExactOnTheVirtualClock) {
  int status = 0;
  // Fractional seconds and exponents become exact nanosecond times: 0.1 is 100 ms, 2.25 is 2250 ms
  // and 1e-9 is 1 ns.
  Scenario scenario = parsed("0.1 T1 100\n2.25 T1 110\n1e-9 T2 90\n", &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(1u, scenario.takeStepsDueBy(nanoseconds(1)).size());
  EXPECT_EQ(milliseconds(100), scenario.getNextStepTime());
  // One nanosecond before 100 ms nothing is due, so 0.1 s was not rounded down.
  EXPECT_TRUE(scenario.takeStepsDueBy(milliseconds(100) - nanoseconds(1)).empty());
  EXPECT_EQ(1u, scenario.takeStepsDueBy(milliseconds(100)).size());
  EXPECT_EQ(milliseconds(2250), scenario.getNextStepTime());
}
