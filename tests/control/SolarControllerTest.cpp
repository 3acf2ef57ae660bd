/*
 * Checks how the solar loop drives relay 1, the collector pump speed and the reported operation
 * status. The cases cover the differential, high-limit, vacation, drain-back, freeze and
 * sensor-fault rules. Each scenario resets the bench to a system type and applies an optional
 * lambda to the solar relay and advanced settings. It then pushes collector (T1) and tank (T2)
 * readings through one OperationThread pass by pass, so hysteresis carries over. The freeze band
 * test calls SolarController directly, and the fault test breaks sensor leads through the bench's
 * simulated hardware.
 */
#include <functional>
#include <string>
#include <vector>

#include "ControlBench.h"
#include "src/control/OperationThread.h"
#include "src/control/SolarController.h"
#include "src/control/VariableSpeedPump.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SolarRelaySettings.h"

namespace {
// Values for Step's relay fields; AS_IS is only meaningful in relay1Before, where it leaves relay
// 1 as the previous pass put it.
const int OPEN = 0;
const int CLOSED = 1;
const int AS_IS = -1;
// A step left at this default skips the collector pump check.
const float ANY_SPEED = -1.0f;

// One operation pass: the temperatures going in, relay 1 as it stands before
// the pass, and what relay 1, the collector pump and the status show after it.
struct Step {
  double collector;
  double tank;
  // OPEN or CLOSED forces relay 1 before the pass, modelling a loop already stopped or running.
  int relay1Before;
  int relay1After;
  Zephyrix::OperationStatus status;
  // Expected collector pump percent, compared within 0.1.
  float collectorPump = ANY_SPEED;
};

// Consecutive passes of one operation thread, so the hysteresis flags carry
// from step to step.
struct Scenario {
  std::string name;
  SystemSettings::SystemType type;
  std::function<void(SolarRelaySettings&, AdvancedSystemSettings&)> configure;
  std::vector<Step> steps;
};

// on and off are the differentials for starting and stopping; useful is the collector temperature
// below which a stopped loop won't start, while a running one keeps going.
void setDifferentials(SolarRelaySettings& solar, int on, int off, int useful) {
  solar.setOnDifferentialTemperature(on);
  solar.setOffDifferentialTemperature(off);
  solar.setUsefulCollectorTemperature(useful);
}

class SolarControllerTest : public ControlTest {
 protected:
  void run(const Scenario& scenario) {
    bench().reset(scenario.type);
    OperationSettings* operation = bench().settings().getOperationSettings();
    // A null configure keeps the factory settings of the system type.
    if (scenario.configure) {
      scenario.configure(*operation->getSolarRelaySettings(), *operation->getAdvancedSystemSettings());
    }
    OperationThread thread;
    for (size_t index = 0; index < scenario.steps.size(); ++index) {
      const Step& step = scenario.steps[index];
      SCOPED_TRACE(scenario.name + ", step " + std::to_string(index + 1));
      bench().setTemperature(Zephyrix::T1, step.collector);
      bench().setTemperature(Zephyrix::T2, step.tank);
      if (step.relay1Before != AS_IS) bench().setRelay(Zephyrix::RELAY1, step.relay1Before == CLOSED);
      thread.runOnePass();
      EXPECT_EQ(step.relay1After == CLOSED, bench().isRelayClosed(Zephyrix::RELAY1));
      EXPECT_EQ(step.status, bench().app().getOperationStatus());
      if (step.collectorPump != ANY_SPEED) {
        EXPECT_NEAR(step.collectorPump, bench().pumpSpeed(Zephyrix::COLLECTOR_PUMP), 0.1);
      }
    }
  }
};

TEST_F(SolarControllerTest, ResidentialScenarios) {
  using Z = Zephyrix;
  // Vacation cooling starts once the tank reaches V + Y = 125 F and the collector is cool enough.
  // It keeps running while D stays at most Y - 15 = -10, so D = -14.5 runs and D = -9.5 stops.
  // Drain-back keeps an open loop off with the collector at 200 F. The same open relay starts
  // normally at 180 F, and a loop already running stays under normal control. The tank limit
  // clears once D falls under the off differential.
  const std::vector<Scenario> scenarios = {
      {"on and off differentials, useful temperature gating only the switch-on",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings&) { setDifferentials(solar, 18, 5, 80); },
       {
           {100, 82, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},
           {100, 94, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},  // D = 6 keeps it running
           {78, 70, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},   // below U but still running
           {100, 95.3, AS_IS, OPEN, Z::NO_DIFFERENTIAL},         // D below the off differential
           {100, 90, AS_IS, OPEN, Z::NO_DIFFERENTIAL},           // between the thresholds, stopped
           {79, 50, AS_IS, OPEN, Z::NO_USEFUL_TEMP},             // D = 29 but the collector below U
           {80.5, 50, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},
       }},
      {"tank high limit 160 with 5 F hysteresis (factory settings)",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       nullptr,
       {
           {100, 82, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},
           {180, 160.5, AS_IS, OPEN, Z::HIGH_LIMIT},
           {180, 155.5, AS_IS, OPEN, Z::HIGH_LIMIT},  // still within the hysteresis
           {180, 154.5, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},
           {180, 160.5, AS_IS, OPEN, Z::HIGH_LIMIT},
           {163, 159.5, AS_IS, OPEN, Z::NO_DIFFERENTIAL},  // D below the off differential clears it
       }},
      {"vacation cooling at V = 120, Y = 5",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings&) { solar.setUseVacationMode(true); },
       {
           {100, 124.5, AS_IS, OPEN, Z::NO_DIFFERENTIAL},  // tank not yet V + Y
           {109.5, 125, AS_IS, CLOSED, Z::VACATION},
           {110.5, 125, AS_IS, CLOSED, Z::VACATION},  // D = -14.5 is still at most Y - 15
           {115.5, 125, AS_IS, OPEN, Z::NO_DIFFERENTIAL},
           {109.5, 125, AS_IS, CLOSED, Z::VACATION},
           {100, 119.5, AS_IS, OPEN, Z::NO_DIFFERENTIAL},  // tank below V
       }},
      {"drain-back",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings&) { solar.setUseDrainBack(true); },
       {
           {200, 99, OPEN, OPEN, Z::DRAINBACK},
           {200, 99, CLOSED, CLOSED, Z::DIFFERENTIAL_OPERATION},  // running: normal control
           {180, 99, OPEN, CLOSED, Z::DIFFERENTIAL_OPERATION},
       }},
      {"freeze recirculation on a closed loop",
       SystemSettings::CLOSED_LOOP_RESIDENTIAL,
       nullptr,
       {
           {30, 70, AS_IS, CLOSED, Z::FREEZE_RECIRC, 100.0f},
           {37, 70, AS_IS, CLOSED, Z::FREEZE_RECIRC, 100.0f},
           {38.5, 70, AS_IS, OPEN, Z::NO_DIFFERENTIAL},
       }},
      {"no freeze recirculation on an open loop",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings&) { solar.setUseFreezeRecirculationMode(true); },
       {
           {30, 70, AS_IS, OPEN, Z::NO_DIFFERENTIAL, 0.0f},
       }},
      {"collector high limit 250 F with 20 F hysteresis",
       SystemSettings::CLOSED_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings& advanced) {
         // The pump runs at 65% below 250 F and stops above it, even when relay 1 was forced
         // closed. It stays stopped at 231 F within the 20 F hysteresis and resumes at 65% at 228
         // F.
         solar.setUseCollectorHighLimit(true);
         advanced.setUseVariableSpeedCollectorPump(true);
         advanced.setCollectorPumpSpeed(65);
       },
       {
           {248, 100, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION, 65.0f},
           {251, 100, AS_IS, OPEN, Z::COLLECTOR_HIGH_LIMIT, 0.0f},
           {300, 100, CLOSED, OPEN, Z::COLLECTOR_HIGH_LIMIT, 0.0f},
           {231, 100, AS_IS, OPEN, Z::COLLECTOR_HIGH_LIMIT, 0.0f},  // within the hysteresis
           {228, 100, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION, 65.0f},
           {251, 100, AS_IS, OPEN, Z::COLLECTOR_HIGH_LIMIT, 0.0f},
       }},
      {"collector high limit off (factory): the differential runs on whatever the collector reads",
       SystemSettings::CLOSED_LOOP_RESIDENTIAL,
       nullptr,
       {
           {300, 100, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION},
       }},
      {"freeze recirculation keeps its place above the collector high limit",
       SystemSettings::CLOSED_LOOP_RESIDENTIAL,
       [](SolarRelaySettings& solar, AdvancedSystemSettings&) {
         solar.setUseCollectorHighLimit(true);
         // A 30 F collector limit puts freeze recirculation and the high limit in conflict: at 32
         // F freeze runs at full speed, and at 40 F, out of the freeze band, the high limit stops
         // the loop.
         solar.setCollectorHighLimitTemperature(30);
       },
       {
           {32, 70, AS_IS, CLOSED, Z::FREEZE_RECIRC, 100.0f},
           {40, 70, AS_IS, OPEN, Z::COLLECTOR_HIGH_LIMIT, 0.0f},
       }},
      {"variable-speed collector pump follows its setting on every pass",
       SystemSettings::OPEN_LOOP_RESIDENTIAL,
       [](SolarRelaySettings&, AdvancedSystemSettings& advanced) {
         advanced.setUseVariableSpeedCollectorPump(true);
         // The pump speed follows the setting on every pass, so 65% is reported even on a pass
         // that opens relay 1.
         advanced.setCollectorPumpSpeed(65);
       },
       {
           {100, 82, AS_IS, CLOSED, Z::DIFFERENTIAL_OPERATION, 65.0f},
           {70, 82, AS_IS, OPEN, Z::NO_DIFFERENTIAL, 65.0f},
       }},
  };
  for (const Scenario& scenario : scenarios) run(scenario);
}

// One controller keeps its active flag across calls, so the band has hysteresis. It is off at 36 F
// from a cold start and on at 35 F, still on at 38 F and off at 38.01 F. It stays off at 36 F and
// turns on again at 34.9 F. Turning the mode off stops it even at 20 F.
TEST_F(SolarControllerTest, FreezeBandBoundariesAreExact) {
  bench().reset(SystemSettings::CLOSED_LOOP_RESIDENTIAL);  // freeze at 35 F enabled
  SolarController controller;
  const struct {
    float collector;
    bool active;
  } passes[] = {{36.0f, false}, {35.0f, true}, {38.0f, true}, {38.01f, false}, {36.0f, false}, {34.9f, true}};
  for (const auto& pass : passes) {
    EXPECT_EQ(pass.active, controller.isFreezeRecirculationActive(pass.collector)) << pass.collector;
  }
  bench().settings().getOperationSettings()->getSolarRelaySettings()->setUseFreezeRecirculationMode(false);
  EXPECT_FALSE(controller.isFreezeRecirculationActive(20.0f));
}

TEST_F(SolarControllerTest, SensorFaultsStopTheSolarLoop) {
  const struct {
    const char* name;
    bool collectorFaulted;
    bool tankFaulted;
    Zephyrix::OperationStatus status;
  } rows[] = {
      {"T1 open", true, false, Zephyrix::T1_MALFUNCTION},
      {"T2 shorted", false, true, Zephyrix::T2_MALFUNCTION},
      {"both", true, true, Zephyrix::T1_MALFUNCTION},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bench().reset(SystemSettings::CLOSED_LOOP_RESIDENTIAL);
    // Above the freeze temperature: freeze recirculation runs whatever the
    // tank sensor reads (see the operation thread's tests).
    bench().setTemperature(Zephyrix::T1, 60);
    // An open lead on T1 and a shorted one on T2 are set on the simulated hardware, not as
    // temperatures.
    if (row.collectorFaulted) bench().physical().setLeadFault(Zephyrix::T1, SimSensors::OPEN_LEAD);
    if (row.tankFaulted) bench().physical().setLeadFault(Zephyrix::T2, SimSensors::SHORTED_LEAD);
    // Relay and pump are set running first, so the pass has to stop both; with both sensors
    // faulted, the T1 status is the one reported.
    bench().setRelay(Zephyrix::RELAY1, true);
    bench().app().getPump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(60);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_FALSE(bench().isRelayClosed(Zephyrix::RELAY1));
    EXPECT_NEAR(0.0f, bench().pumpSpeed(Zephyrix::COLLECTOR_PUMP), 0.1);
    EXPECT_EQ(row.status, bench().app().getOperationStatus());
  }
}

}  // namespace
