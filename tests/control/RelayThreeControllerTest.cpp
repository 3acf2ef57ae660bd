/*
 * Drives relay 3 through each of its modes on the control bench and checks the relay after every
 * operation pass. Each scenario resets the bench to an open-loop residential system and applies
 * its configure lambda to the relay-three settings. It then feeds its steps in order to one
 * OperationThread, so whatever the controller remembers between passes carries from step to step.
 * Before each pass, a step sets the local clock, its listed temperatures and the flow. Sensors a
 * step leaves out keep their last reading. Tables of scenarios keep each case to one line of
 * inputs and one expected relay state.
 */
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ControlBench.h"
#include "src/control/OperationThread.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"

namespace {
using Z = Zephyrix;
using R3 = RelayThreeSettings;

// A local time of day on the bench's calendar (June 2026: the 14th and 21st
// are Sundays, the 15th a Monday, the 17th a Wednesday).
struct LocalTime {
  // Day of the month handed to setLocalTime; run fixes the year and month, so only the day picks
  // the weekday.
  int day;
  int hour;
  int minute;
  int second;
};

// One pass of relay three: the time, temperatures and flow going in, relay 3
// after the pass.
struct Step {
  LocalTime time;
  // Sensor number and temperature pairs; only these sensors are set for the pass, the rest keep
  // what the bench last held.
  std::vector<std::pair<int, double>> temperatures;
  // Set on every step, so 0 means no draw rather than an unchanged reading.
  double flowInGallonsPerMinute;
  // Expected state of relay 3 after the pass, true meaning closed.
  bool closed;
};

// name labels failures through SCOPED_TRACE; configure edits the relay-three settings after the
// reset and before the first pass.
struct Scenario {
  std::string name;
  std::function<void(R3&)> configure;
  std::vector<Step> steps;
};

class RelayThreeControllerTest : public ControlTest {
 protected:
  // Consecutive passes of one thread on an open-loop system, relay 3 open
  // at the start.
  static void run(const Scenario& scenario) {
    // Reset comes before configure, so the lambda edits the settings of a fresh bench rather than
    // those left by the previous scenario.
    bench().reset(SystemSettings::OPEN_LOOP_RESIDENTIAL);
    R3* settings = bench().settings().getOperationSettings()->getRelayThreeSettings();
    scenario.configure(*settings);
    // One thread for the whole scenario: a new thread per step would lose state the controller
    // keeps between passes, such as the flow-demand hold that Recirculation times from 12:00:00 to
    // 12:05:00.
    OperationThread thread;
    for (size_t index = 0; index < scenario.steps.size(); ++index) {
      const Step& step = scenario.steps[index];
      // Steps are numbered from 1 in the trace so they match how the tables read.
      SCOPED_TRACE(scenario.name + ", step " + std::to_string(index + 1));
      bench().setLocalTime(2026, 6, step.time.day, step.time.hour, step.time.minute, step.time.second);
      for (const auto& temperature : step.temperatures) bench().setTemperature(temperature.first, temperature.second);
      bench().setFlowInGallonsPerMinute(step.flowInGallonsPerMinute);
      thread.runOnePass();
      EXPECT_EQ(step.closed, bench().isRelayClosed(Z::RELAY3));
    }
  }

  static void runAll(const std::vector<Scenario>& scenarios) {
    for (const Scenario& scenario : scenarios) run(scenario);
  }
};

const int WEDNESDAY = 17;

// Builds a timer window from on and off times and a seven-entry enable mask; entry i goes to
// setEnableDaysOfWeek as day i, and the masks below put Monday at index 0 and Sunday at index 6.
RelayTimerSettings window(int onHour, int onMinute, int offHour, int offMinute, std::array<bool, 7> days) {
  RelayTimerSettings timer;
  timer.setOnHour(onHour);
  timer.setOnMinute(onMinute);
  timer.setOffHour(offHour);
  timer.setOffMinute(offMinute);
  for (int day = 0; day < 7; ++day) timer.setEnableDaysOfWeek(days[day], day);
  return timer;
}

const std::array<bool, 7> MONDAY_ONLY = {true, false, false, false, false, false, false};
const std::array<bool, 7> SUNDAY_ONLY = {false, false, false, false, false, false, true};
const std::array<bool, 7> EVERY_DAY = {true, true, true, true, true, true, true};

// NONE must open a relay that was closed. The values 7 and -1 are cast in as modes the rows treat
// as unknown, and they must leave the relay as set before the pass, whether closed or open.
TEST_F(RelayThreeControllerTest, ModeNoneOpensAndAnUnknownModeLeavesTheRelay) {
  const struct {
    int mode;
    bool before;
    bool after;
  } rows[] = {{R3::NONE, true, false}, {7, true, true}, {7, false, false}, {-1, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    bench().reset(SystemSettings::OPEN_LOOP_RESIDENTIAL);
    bench().settings().getOperationSettings()->getRelayThreeSettings()->setRelayThreeMode(
        static_cast<R3::RelayThreeMode>(row.mode));
    // Setting the relay before the pass lets a row tell a relay left alone from one that was
    // opened.
    bench().setRelay(Z::RELAY3, row.before);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_EQ(row.after, bench().isRelayClosed(Z::RELAY3));
  }
}

TEST_F(RelayThreeControllerTest, TimerWindows) {
  // timers captures both windows by value, so each configure lambda still holds its windows when
  // run calls it later.
  auto timers = [](RelayTimerSettings first, RelayTimerSettings second) {
    return [=](R3& s) {
      s.setRelayThreeMode(R3::TIMER_MODE);
      s.setRelayTimer1(first);
      s.setRelayTimer2(second);
    };
  };
  // On and off both at 00:00 every day; the scenarios expect this window never to close the relay.
  const RelayTimerSettings none = window(0, 0, 0, 0, EVERY_DAY);
  // The on time counts and the off time doesn't: 06:00:00 and 07:59:59 close the relay, 08:00:00
  // opens it. The Monday window is expected open at 07:00 on the 14th and 16th. The Sunday window
  // 06:30-07:15 closes at 07:00 and opens at 07:15, while the Monday window still closes at 07:30.
  // A window whose off time is earlier than its on time is expected open at 23:00 and at 01:00.
  runAll({
      {"06:00-08:00 on Mondays",
       timers(window(6, 0, 8, 0, MONDAY_ONLY), none),
       {{{15, 5, 59, 59}, {}, 0, false},
        {{15, 6, 0, 0}, {}, 0, true},
        {{15, 7, 59, 59}, {}, 0, true},
        {{15, 8, 0, 0}, {}, 0, false},
        {{14, 7, 0, 0}, {}, 0, false},
        {{16, 7, 0, 0}, {}, 0, false}}},
      {"second window on Sundays",
       timers(window(6, 0, 8, 0, MONDAY_ONLY), window(6, 30, 7, 15, SUNDAY_ONLY)),
       {{{21, 7, 0, 0}, {}, 0, true}, {{21, 7, 15, 0}, {}, 0, false}, {{15, 7, 30, 0}, {}, 0, true}}},
      {"a window across midnight is never on",
       timers(window(22, 0, 2, 0, EVERY_DAY), none),
       {{{WEDNESDAY, 23, 0, 0}, {}, 0, false}, {{WEDNESDAY, 1, 0, 0}, {}, 0, false}}},
  });
}

TEST_F(RelayThreeControllerTest, GasBackup) {
  // Factory gas settings: 120 F set, 74 kBTU/h recovery, 80 gallons a day.
  // The next hour's draw is 756 BTU for hour 0 (recovery 10 min) and
  // 5784 BTU for hour 8 (recovery 14 min).
  auto gas = [](bool maintain, int recoveryRate) {
    // maintain selects holding T3 at the set temperature; recoveryRate goes to the gas tank
    // recovery setting, and 0 is the case where any shortfall calls at once.
    return [=](R3& s) {
      s.setRelayThreeMode(R3::GAS_MODE);
      s.setMaintainGasTankTemperature(maintain);
      s.setGasTankRecoveryRate(recoveryRate);
    };
  };
  // The upper reading goes to T3 and the lower to T2.
  auto tank = [](double upper, double lower) {
    return std::vector<std::pair<int, double>>{{Z::T3, upper}, {Z::T2, lower}};
  };
  // Hour 0 needs 10 minutes of recovery, so at 119 F the call starts at 23:50 and not at 23:49.
  // Hour 8 needs 14 minutes, so the call starts at 07:46 rather than 07:45, and at 135 F it stays
  // off. T3 at 30 F with T2 at 125 F keeps the relay open. Under maintain, T3 at 110 F calls even
  // with T2 at 160 F, and 121 F stops it.
  runAll({
      {"calls late in the hour when short of the next hour's draw",
       gas(false, 74),
       {{{WEDNESDAY, 23, 49, 0}, tank(119, 119), 0, false},
        {{WEDNESDAY, 23, 50, 0}, tank(119, 119), 0, true},  // asks for hour 0
        {{WEDNESDAY, 7, 45, 0}, tank(122, 122), 0, false},
        {{WEDNESDAY, 7, 46, 0}, tank(122, 122), 0, true},
        {{WEDNESDAY, 7, 50, 0}, tank(135, 135), 0, false}}},  // enough stored
      {"a second sensor below 35 F counts as not fitted",
       gas(false, 74),
       {{{WEDNESDAY, 23, 50, 0}, tank(30, 125), 0, false}}},
      {"maintain keeps T3 at 120 F",
       gas(true, 74),
       {{{WEDNESDAY, 12, 0, 0}, tank(110, 160), 0, true}, {{WEDNESDAY, 12, 0, 0}, tank(121, 149), 0, false}}},
      {"no recovery rate: any shortfall calls at once",
       gas(false, 0),
       {{{WEDNESDAY, 7, 10, 0}, tank(119, 119), 0, true}, {{WEDNESDAY, 7, 10, 0}, tank(135, 135), 0, false}}},
  });
}

TEST_F(RelayThreeControllerTest, SimpleDifferential) {
  // Factory: on 20, off 5, cold-side high limit 160 with 5 F hysteresis.
  // These rows compare T4 (hot) with T5 (cold) so that T1 and T2 are free to
  // drive relay 1.
  auto simple = [](int mode, std::function<void(R3&)> more = nullptr) {
    // Every scenario fixes T4 as hot, T5 as cold and T3 as enable sensor; more runs last so that
    // lessThan or the high-limit switch overrides these and the factory values.
    return [=](R3& s) {
      s.setRelayThreeMode(R3::SIMPLE_DIFFERENTIAL_MODE);
      s.setSimpleDiffHotTemperatureSensorNumber(Z::T4);
      s.setSimpleDiffColdTemperatureSensorNumber(Z::T5);
      s.setSimpleDifferentialMode(static_cast<R3::SimpleDifferentialMode>(mode));
      s.setSimpleDifferentialEnableTemperatureSensorNumber(Z::T3);
      if (more) more(s);
    };
  };
  auto d = [](double hot, double cold) { return std::vector<std::pair<int, double>>{{Z::T4, hot}, {Z::T5, cold}}; };
  // Appends b's pairs after a's; if a sensor is in both, b's value is set later in run and wins.
  auto with = [](std::vector<std::pair<int, double>> a, std::vector<std::pair<int, double>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const LocalTime noon = {WEDNESDAY, 12, 0, 0};
  const auto solarOn = std::vector<std::pair<int, double>>{{Z::T1, 120}, {Z::T2, 70}};
  const auto solarOff = std::vector<std::pair<int, double>>{{Z::T1, 70}, {Z::T2, 70}};
  // T2 at 160.5 F is past the 160 F tank high limit, so with T1 at 200 F the solar loop is held at
  // its high limit rather than running.
  const auto solarHighLimit = std::vector<std::pair<int, double>>{{Z::T1, 200}, {Z::T2, 160.5}};
  auto lessThan = [](R3& s) { s.setSimpleDifferentialEnableTemperatureComparison(R3::LESS_THAN); };
  // In "always", D = T4 - T5: 20.5 reaches the on 20, 6 stays above the off 5, 4.5 stops it, and
  // 10 after a stop is under the on threshold. The enable cases put T3 half a degree either side
  // of 160 F. The cold-side limit opens at 160.5 F, stays open at 155.5 F inside the 5 F
  // hysteresis, recloses at 154.5 F and opens again at 160.5 F. With the limit off, T5 at 165 F
  // runs, and mode 0 keeps the relay open.
  runAll({
      {"always",
       simple(R3::ALWAYS),
       {{noon, d(120.5, 100), 0, true},
        {noon, d(106, 100), 0, true},  // D = 6 keeps it running
        {noon, d(104.5, 100), 0, false},
        {noon, d(110, 100), 0, false}}},  // between the thresholds, stopped
      {"only while solar runs",
       simple(R3::ONLY_IF_SOLAR_ON),
       {{noon, with(solarOn, d(130, 100)), 0, true}, {noon, with(solarOff, d(130, 100)), 0, false}}},
      {"only at the solar high limit",
       simple(R3::ONLY_IF_SOLAR_OFF_HIGH_LIMIT),
       {{noon, with(solarHighLimit, d(130, 100)), 0, true}, {noon, with(solarOff, d(130, 100)), 0, false}}},
      {"enabled above a temperature",
       simple(R3::ONLY_ON_SENSOR_TEMPERATURE),
       {{noon, with({{Z::T3, 160.5}}, d(130, 100)), 0, true}, {noon, with({{Z::T3, 159.5}}, d(130, 100)), 0, false}}},
      {"enabled below a temperature",
       simple(R3::ONLY_ON_SENSOR_TEMPERATURE, lessThan),
       {{noon, with({{Z::T3, 159.5}}, d(130, 100)), 0, true}, {noon, with({{Z::T3, 160.5}}, d(130, 100)), 0, false}}},
      {"unknown mode", simple(0), {{noon, d(130, 100), 0, false}}},
      {"cold-side high limit",
       simple(R3::ALWAYS),
       {{noon, d(200, 160.5), 0, false},
        {noon, d(200, 155.5), 0, false},  // within the hysteresis
        {noon, d(200, 154.5), 0, true},
        {noon, d(200, 160.5), 0, false}}},
      {"cold-side high limit off",
       simple(R3::ALWAYS, [](R3& s) { s.setUseColdSensorHighLimitTemperature(false); }),
       {{noon, d(200, 165), 0, true}}},
  });
}

// Each entry sets one sensor number outside the sensors (7, -1, 9). With relay 3 closed before the
// pass, the pass must open it.
TEST_F(RelayThreeControllerTest, SimpleDifferentialSensorNumbersOutsideTheSensorsKeepTheRelayOpen) {
  const std::vector<std::function<void(R3&)>> misconfigured = {
      [](R3& s) { s.setSimpleDiffHotTemperatureSensorNumber(7); },
      [](R3& s) { s.setSimpleDiffColdTemperatureSensorNumber(-1); },
      [](R3& s) {
        s.setSimpleDifferentialMode(R3::ONLY_ON_SENSOR_TEMPERATURE);
        s.setSimpleDifferentialEnableTemperatureSensorNumber(9);
      },
  };
  for (size_t index = 0; index < misconfigured.size(); ++index) {
    SCOPED_TRACE(index);
    // Reset before each entry, so only one setting is out of range at a time.
    bench().reset(SystemSettings::OPEN_LOOP_RESIDENTIAL);
    R3* settings = bench().settings().getOperationSettings()->getRelayThreeSettings();
    settings->setRelayThreeMode(R3::SIMPLE_DIFFERENTIAL_MODE);
    misconfigured[index](*settings);
    bench().setTemperature(Z::T1, 150);  // T1 - T2 = 80: would run
    bench().setRelay(Z::RELAY3, true);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY3));
  }
}

TEST_F(RelayThreeControllerTest, Recirculation) {
  // Turns every demand source off and sets a time-out of 5, which the flow-hold steps show to be
  // minutes, with T3 at 110 F as return sensor. more then switches on only what the scenario
  // tests.
  auto recirculation = [](std::function<void(R3&)> more) {
    return [=](R3& s) {
      s.setRelayThreeMode(R3::RECIRCULATION_MODE);
      s.setUseRecircPrecharge1(false);
      s.setUseRecircPrecharge2(false);
      s.setUseRecircStandby1(false);
      s.setUseRecircStandby2(false);
      s.setUseRecircFlowSensor(false);
      s.setUseRecircTemperatureSensor(false);
      s.setRecircFlowSensorNumber(R3::VFS_FLOW_SENSOR);
      s.setRecircDemandTimeout(5);
      s.setRecircTemperatureSensorNumber(Z::T3);
      s.setRecircTemperatureSetpoint(110.0f);
      more(s);
    };
  };
  auto at = [](int hour, int minute, int second) { return LocalTime{WEDNESDAY, hour, minute, second}; };
  // Factory flow range starts at 10 L/min: demand above 2.64 gpm.
  const double DRAW = 3.0;
  // Pre-charge skips 06:00:00 itself and closes from 06:00:01 until before 06:15:00. Standby opens
  // at the window's start second, closes from 06:00:01 until before 06:04:00, then again from
  // 06:30:00 until before 06:33:00, and is open at its 22:00:00 end. A 2.5 gpm flow is under the
  // 2.64 gpm demand. A 3 gpm draw closes the relay and holds it 5 minutes after the flow stops.
  // Setting the clock back ends a flow hold or standby run at once.
  runAll({
      {"pre-charge from 06:00 for 15 minutes, both ends excluded",
       recirculation([](R3& s) {
         // 21600 s after midnight is 06:00.
         s.setUseRecircPrecharge2(true);
         s.setRecircPrecharge2StartTime(21600);
       }),
       {{at(6, 0, 0), {}, 0, false},
        {at(6, 0, 1), {}, 0, true},
        {at(6, 14, 59), {}, 0, true},
        {at(6, 15, 0), {}, 0, false}}},
      {"standby 06:00-22:00: three minutes from each hour and half hour",
       recirculation([](R3& s) {
         s.setUseRecircStandby1(true);
         // 21600 and 79200 s are 06:00 and 22:00.
         s.setRecircStandby1StartTime(21600);
         s.setRecircStandby1EndTime(79200);
       }),
       {{at(6, 0, 0), {}, 0, false},
        {at(6, 0, 1), {}, 0, true},
        {at(6, 0, 59), {}, 0, true},
        {at(6, 3, 58), {}, 0, true},
        {at(6, 4, 0), {}, 0, false},
        {at(6, 29, 59), {}, 0, false},
        {at(6, 30, 0), {}, 0, true},
        {at(6, 32, 59), {}, 0, true},
        {at(6, 33, 0), {}, 0, false},
        {at(21, 30, 0), {}, 0, true},
        {at(22, 0, 0), {}, 0, false}}},
      {"second standby window",
       recirculation([](R3& s) {
         s.setUseRecircStandby2(true);
         // 3600 to 7200 s is 01:00 to 02:00, so 01:30 closes and 02:30 opens.
         s.setRecircStandby2StartTime(3600);
         s.setRecircStandby2EndTime(7200);
       }),
       {{at(1, 30, 0), {}, 0, true}, {at(2, 30, 0), {}, 0, false}}},
      {"flow demand held for the time-out",
       recirculation([](R3& s) { s.setUseRecircFlowSensor(true); }),
       {{at(12, 0, 0), {}, 2.5, false},
        {at(12, 0, 0), {}, DRAW, true},
        {at(12, 4, 59), {}, 0, true},
        {at(12, 5, 0), {}, 0, false}}},
      {"flow demand with the return temperature: only while both hold",
       recirculation([](R3& s) {
         // With the return temperature in use there is no hold: losing the draw opens the relay
         // one second later, and T3 at 115 F, above the 110 F setpoint, keeps a draw from closing
         // it.
         s.setUseRecircFlowSensor(true);
         s.setUseRecircTemperatureSensor(true);
       }),
       {{at(12, 0, 0), {{Z::T3, 100}}, DRAW, true},
        {at(12, 0, 1), {{Z::T3, 100}}, 0, false},
        {at(12, 0, 2), {{Z::T3, 115}}, DRAW, false}}},
      {"a flow type naming no flow sensor sees no flow",
       recirculation([](R3& s) {
         s.setUseRecircFlowSensor(true);
         // 7 is cast in as a flow sensor type the scenario treats as naming no sensor, so a 3 gpm
         // draw leaves the relay open.
         s.setRecircFlowSensorNumber(static_cast<R3::FlowSensorType>(7));
       }),
       {{at(12, 0, 0), {}, DRAW, false}}},
      {"a return sensor number outside the sensors skips only the temperature demand",
       recirculation([](R3& s) {
         s.setUseRecircFlowSensor(true);
         s.setUseRecircTemperatureSensor(true);
         s.setRecircTemperatureSensorNumber(7);
         s.setUseRecircPrecharge1(true);
         // 43000 s is 11:56:40, so this pre-charge window starts just before the 12:00 step.
         s.setRecircPrecharge1StartTime(43000);
       }),
       {{at(12, 0, 0), {}, DRAW, true}, {at(12, 30, 0), {}, DRAW, false}}},
      {"a clock set back ends the flow demand hold",
       recirculation([](R3& s) { s.setUseRecircFlowSensor(true); }),
       {{at(12, 0, 0), {}, DRAW, true}, {at(11, 0, 0), {}, 0, false}, {at(11, 0, 1), {}, 0, false}}},
      {"a clock set back ends the standby run",
       recirculation([](R3& s) {
         s.setUseRecircStandby1(true);
         s.setRecircStandby1StartTime(21600);
         s.setRecircStandby1EndTime(79200);
       }),
       {{at(6, 30, 0), {}, 0, true}, {at(6, 10, 0), {}, 0, false}}},
  });
}

}  // namespace
