/*
 * Checks the aquastat logic on relay 3 and on relay 2. It sets sensor readings and relay states on
 * the shared ControlBench, runs single passes of OperationThread and reads the relays back.
 * runOnRelayThree resets the bench, applies a base aquastat setup and each scenario's changes,
 * then runs the steps in order on one thread, so each pass starts from the relay state the
 * previous pass left. The bench is one process-wide instance, so every test resets it first. The
 * error-report tests capture stderr around the passes they count.
 */
#include <functional>
#include <string>
#include <vector>

#include "ControlBench.h"
#include "src/control/OperationThread.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTwoSettings.h"

namespace {
using Z = Zephyrix;
// Relay states for a Step. AS_IS only matters in before, where it leaves the relay as the previous
// pass set it; after is compared with CLOSED, so any other value means open.
const int OPEN = 0;
const int CLOSED = 1;
const int AS_IS = -1;

// One pass: the aquastat temperature, the relay before and after.
struct Step {
  double temperature;
  int before;
  int after;
};

struct Scenario {
  std::string name;
  // Runs after the base setup, so its values replace the base ones; it may be empty.
  std::function<void(RelayThreeSettings&)> configure;
  std::vector<Step> steps;
};

// Relay 3 in aquastat mode watching T4, on 160, off 150, hysteresis 5,
// heating, no thermostats, before the scenario's changes.
void runOnRelayThree(const Scenario& scenario) {
  ControlBench& bench = ControlBench::instance();
  // Reset comes first because it re-applies the system type's defaults, which would undo settings
  // written before it.
  bench.reset(SystemSettings::OPEN_LOOP_RESIDENTIAL);
  RelayThreeSettings* settings = bench.settings().getOperationSettings()->getRelayThreeSettings();
  settings->setRelayThreeMode(RelayThreeSettings::AQUASTAT_MODE);
  settings->setAquastatTemperatureSensorNumber(Z::T4);
  settings->setAquastatOnTemperature(160);
  settings->setAquastatOffTemperature(150);
  settings->setAquastatHysteresis(5);
  if (scenario.configure) scenario.configure(*settings);
  // One thread serves all steps, so a step whose before is AS_IS tests what the controller does
  // with its own last decision.
  OperationThread thread;
  for (size_t index = 0; index < scenario.steps.size(); ++index) {
    const Step& step = scenario.steps[index];
    SCOPED_TRACE(scenario.name + ", step " + std::to_string(index + 1));
    bench.setTemperature(Z::T4, step.temperature);
    if (step.before != AS_IS) bench.setRelay(Z::RELAY3, step.before == CLOSED);
    thread.runOnePass();
    EXPECT_EQ(step.after == CLOSED, bench.isRelayClosed(Z::RELAY3));
  }
}

class AquastatControllerTest : public ControlTest {};

TEST_F(AquastatControllerTest, HeatingCoolingAndLowLimit) {
  // Only the mode and limits change; the hysteresis stays at 5 from the base setup.
  auto cooling = [](RelayThreeSettings& s) {
    s.setAquastatMode(AQUASTAT_COOLING_MODE);
    s.setAquastatOnTemperature(80);
    s.setAquastatOffTemperature(70);
  };
  // Heating with on 160, off 150 and hysteresis 5: 149 is below off, so the relay closes, and a
  // closed relay holds until T4 passes 160. An open relay at 156 stays open because 156 is not
  // below 160 - 5 = 155, while 154 is. Cooling mirrors this around on 80: the relay closes only
  // above 85, holds down to 80 and opens at 79, and 69, below off 70, closes it again.
  const std::vector<Scenario> scenarios = {
      {"heating",
       nullptr,
       {{149, OPEN, CLOSED},   // low limit
        {156, AS_IS, CLOSED},  // running until above the on temperature
        {156, OPEN, OPEN},     // not below on - hysteresis
        {154, AS_IS, CLOSED},
        {159.5, AS_IS, CLOSED},
        {161, AS_IS, OPEN}}},
      {"cooling",
       cooling,
       {{84, OPEN, OPEN},  // not above on + hysteresis
        {86, AS_IS, CLOSED},
        {80.5, AS_IS, CLOSED},
        {79, AS_IS, OPEN},
        {69, AS_IS, CLOSED}}},  // the low limit holds in cooling too
  };
  for (const Scenario& scenario : scenarios) runOnRelayThree(scenario);
}

TEST_F(AquastatControllerTest, ThermostatDemandGatesTheRelay) {
  // With thermostats in use, the temperature band alone no longer holds the relay. At 152 it stays
  // open, the low limit still closes it at 149, and 152 then opens it where plain heating would
  // have kept it closed. Enabling zone 2 without a call leaves it open too.
  const std::vector<Scenario> scenarios = {
      {"thermostats in use, none enabled",
       [](RelayThreeSettings& s) { s.setAquastatUseThermostats(true); },
       {{152, OPEN, OPEN}, {149, AS_IS, CLOSED}, {152, AS_IS, OPEN}}},
      {"zone 2 enabled",
       [](RelayThreeSettings& s) {
         s.setAquastatUseThermostats(true);
         s.setUseThermostat2(true);
       },
       {{152, OPEN, OPEN}}},
  };
  for (const Scenario& scenario : scenarios) runOnRelayThree(scenario);

  // Zone 2 calling closes the relay; a call on a zone not enabled does not
  // hold it.
  ControlBench& b = bench();
  // There is no reset here, so the zone 2 settings and the 152 F reading from the last scenario
  // are still in force.
  b.setThermostat(Z::Z2, true);
  OperationThread thread;
  thread.runOnePass();
  EXPECT_TRUE(b.isRelayClosed(Z::RELAY3));
  // Zone 3 was never enabled, so once zone 2 stops calling the relay must open.
  b.setThermostat(Z::Z3, true);
  b.setThermostat(Z::Z2, false);
  thread.runOnePass();
  EXPECT_FALSE(b.isRelayClosed(Z::RELAY3));
}

// An off temperature of 170 above the on temperature of 160 is rejected. The relay, closed at 140
// (well below both limits), is opened, and the same error line must appear on each of the two
// captured passes.
TEST_F(AquastatControllerTest, InvertedLimitsKeepTheRelayOpenAndReportEveryPass) {
  runOnRelayThree(
      {"limits inverted", [](RelayThreeSettings& s) { s.setAquastatOffTemperature(170); }, {{140, CLOSED, OPEN}}});
  OperationThread thread;
  testing::internal::CaptureStderr();
  thread.runOnePass();
  thread.runOnePass();
  std::string errors = testing::internal::GetCapturedStderr();
  const std::string line = "ERROR: Aquastat for relay Relay 3, low limit temp > high limit temp.\n";
  size_t first = errors.find(line);
  ASSERT_NE(std::string::npos, first) << errors;
  // Searching again past the end of the first match requires a second, separate copy of the line.
  EXPECT_NE(std::string::npos, errors.find(line, first + line.size())) << errors;
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY3));
}

TEST_F(AquastatControllerTest, RelayTwoOnCombinationSystemsOnly) {
  const struct {
    SystemSettings::SystemType type;
    bool collectorFaulted;
    bool relay2Closed;
  } rows[] = {
      {SystemSettings::CLOSED_LOOP_COMBINATION, false, true},
      {SystemSettings::CLOSED_LOOP_COMBINATION, true, true},  // a T1 fault leaves relay 2 to its aquastat
      {SystemSettings::CLOSED_LOOP_RESIDENTIAL, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + (row.collectorFaulted ? " with T1 faulted" : ""));
    bench().reset(row.type);
    // Factory relay two: T2, on 160, off 150.
    bench().setTemperature(Z::T2, 149);
    // An open lead on T1 sets the T1 malfunction status, but the row expects relay 2 to keep
    // running on its aquastat.
    if (row.collectorFaulted) bench().physical().setLeadFault(Z::T1, SimSensors::OPEN_LEAD);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_EQ(row.relay2Closed, bench().isRelayClosed(Z::RELAY2));
    if (row.collectorFaulted) {
      EXPECT_EQ(Z::T1_MALFUNCTION, bench().app().getOperationStatus());
    }
  }
}

TEST_F(AquastatControllerTest, SensorNumberOutsideTheSensorsKeepsTheRelayOpen) {
  // Each of -1, 7 and 1000 is set on both relays' aquastats. Both relays start closed, so the pass
  // must actively open them.
  for (int number : {-1, 7, 1000}) {
    SCOPED_TRACE(number);
    bench().reset(SystemSettings::CLOSED_LOOP_COMBINATION);
    OperationSettings* operation = bench().settings().getOperationSettings();
    operation->getRelayTwoSettings()->setTemperatureSensorNumber(number);
    operation->getRelayThreeSettings()->setRelayThreeMode(RelayThreeSettings::AQUASTAT_MODE);
    operation->getRelayThreeSettings()->setAquastatTemperatureSensorNumber(number);
    bench().setRelay(Z::RELAY2, true);
    bench().setRelay(Z::RELAY3, true);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY2));
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY3));
  }
}

}  // namespace

// A bad sensor number must be reported once when it starts and once when it ends, not on every
// pass.
TEST_F(AquastatControllerTest, BadSensorNumberIsReportedWhenItStartsAndWhenItEnds) {
  bench().reset(SystemSettings::CLOSED_LOOP_COMBINATION);
  RelayTwoSettings* relayTwo = bench().settings().getOperationSettings()->getRelayTwoSettings();
  OperationThread thread;
  thread.runOnePass();  // a valid number: whatever an earlier test left is over

  // Runs the given passes on the shared thread while capturing stderr, and returns the complete
  // lines that mention the aquastat sensor number; any text after the last newline is not
  // examined.
  auto linesOver = [&thread](int passes) {
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < passes; ++pass) thread.runOnePass();
    std::string errors = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
      // find from start returns npos or a position past end when this line lacks the phrase, so
      // only a match that starts inside this line counts.
      if (errors.find("aquastat sensor number", start) < end) lines.push_back(errors.substr(start, end - start));
    }
    return lines;
  };
  relayTwo->setTemperatureSensorNumber(9);
  // Five passes with number 9 must produce exactly one report line.
  std::vector<std::string> lines = linesOver(5);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("sensor number 9 is not one of T1..T7")) << lines[0];

  relayTwo->setTemperatureSensorNumber(Z::T4);
  lines = linesOver(5);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("sensor number is T4 again")) << lines[0];
  // Once the end has been reported, further passes with a valid number print nothing.
  EXPECT_TRUE(linesOver(3).empty());
}
