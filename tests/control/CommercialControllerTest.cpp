/*
 * Exercises the commercial solar controller under legacy proportional control and under mass-flow
 * control. The collector side is relay 1 with the collector pump; the storage side is relay 2 with
 * the storage pump. Most cases are Rows run by runRows: each resets the bench to a closed-loop
 * commercial system and applies the row's settings, readings and flow. It then presets the outputs
 * with apply, runs one pass on a fresh OperationThread, and checks the outputs with expect along
 * with the operation status. The remaining tests keep one thread over several passes, or call a
 * SolarController directly, to check state carried between passes, the loop density, sensor faults
 * and the vacation and high-limit modes.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ControlBench.h"
#include "src/control/OperationThread.h"
#include "src/control/VariableSpeedPump.h"
#include "src/records/Energy.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SolarRelaySettings.h"

namespace {
using Z = Zephyrix;
const int OPEN = 0;
const int CLOSED = 1;
const int AS_IS = -1;
// Pump speeds are never negative here, so -1 marks a speed to leave alone and not check.
const float NOT_SET = -1.0f;

// The outputs of the collector side (relay 1, collector pump) and of the
// storage side (relay 2, storage pump).
struct Outputs {
  // These defaults make an empty {} neither preset nor check anything. A brace list fills relay1,
  // relay2, collector and then storage, and any members it omits stay unset.
  int relay1 = AS_IS;
  int relay2 = AS_IS;
  float collectorPump = NOT_SET;
  float storagePump = NOT_SET;
};

// One pass of a commercial system: sensor temperatures (sensor number, F)
// and flow going in, the outputs before and after it, and the status.
struct Row {
  std::string name;
  std::function<void(SolarRelaySettings&, AdvancedSystemSettings&)> configure;
  std::vector<std::pair<int, double>> temperatures;
  // Set on every row; the legacy rows pass 0.
  double flowInGallonsPerMinute;
  Outputs before;
  Outputs after;
  Z::OperationStatus status;
};

// Collector 150 F over a 100 F tank (D = 50, well above the on differential),
// storage cold side 100 F (above the lowest bypass temperature of 35 F).
std::vector<std::pair<int, double>> running(std::vector<std::pair<int, double>> more) {
  // The extra readings follow the base ones and runRows writes them in order, so an extra reading
  // for the same sensor wins: running({{Z::T2, 90}}) leaves T2 at 90, which gives D = 60.
  std::vector<std::pair<int, double>> temperatures = {{Z::T1, 150}, {Z::T2, 100}, {Z::T4, 100}};
  temperatures.insert(temperatures.end(), more.begin(), more.end());
  return temperatures;
}

// Moves from legacy control to the mass-flow ramp on the collector pump, with fixed speed off so
// the ramp applies; rows that need fixed speed turn it back on.
void useMassFlowControl(AdvancedSystemSettings& advanced) {
  advanced.setUseLegacyVariableSpeedControl(false);
  advanced.setUseVariableSpeedCollectorPump(true);
  advanced.setUseFixedSpeedControl(false);
}

class CommercialControllerTest : public ControlTest {
 protected:
  // Writes only the members that are set, so a row can start from a running pump or a closed relay
  // without touching the rest.
  static void apply(const Outputs& outputs) {
    if (outputs.relay1 != AS_IS) bench().setRelay(Z::RELAY1, outputs.relay1 == CLOSED);
    if (outputs.relay2 != AS_IS) bench().setRelay(Z::RELAY2, outputs.relay2 == CLOSED);
    if (outputs.collectorPump != NOT_SET)
      bench().app().getPump(Z::COLLECTOR_PUMP)->setPercentSpeed(outputs.collectorPump);
    if (outputs.storagePump != NOT_SET) bench().app().getPump(Z::STORAGE_PUMP)->setPercentSpeed(outputs.storagePump);
  }

  static void expect(const Outputs& outputs) {
    if (outputs.relay1 != AS_IS) {
      EXPECT_EQ(outputs.relay1 == CLOSED, bench().isRelayClosed(Z::RELAY1));
    }
    if (outputs.relay2 != AS_IS) {
      EXPECT_EQ(outputs.relay2 == CLOSED, bench().isRelayClosed(Z::RELAY2));
    }
    // The legacy speeds come from two sensor readings: a tenth of a degree
    // moves them by a percent.
    if (outputs.collectorPump != NOT_SET) {
      EXPECT_NEAR(outputs.collectorPump, bench().pumpSpeed(Z::COLLECTOR_PUMP), 1.0);
    }
    if (outputs.storagePump != NOT_SET) {
      EXPECT_NEAR(outputs.storagePump, bench().pumpSpeed(Z::STORAGE_PUMP), 1.0);
    }
  }

  // Each row on a fresh thread: a closed-loop commercial system with the
  // factory settings (legacy control, no variable-speed pumps) and the row's
  // changes.
  void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // Reset comes before configure because it re-applies the system type's defaults.
      bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
      OperationSettings* operation = bench().settings().getOperationSettings();
      if (row.configure) row.configure(*operation->getSolarRelaySettings(), *operation->getAdvancedSystemSettings());
      for (const auto& temperature : row.temperatures) bench().setTemperature(temperature.first, temperature.second);
      bench().setFlowInGallonsPerMinute(row.flowInGallonsPerMinute);
      apply(row.before);
      // A fresh thread per row means nothing from an earlier row carries into the pass.
      OperationThread thread;
      thread.runOnePass();
      expect(row.after);
      // The status is checked on every row, including rows whose outputs stay untouched.
      EXPECT_EQ(row.status, bench().app().getOperationStatus());
    }
  }
};

// The expected legacy collector speeds fit 10 % per degree of T7 - T6 above 9 F: 18 F gives 90 %,
// 14 F gives 50 %, and 10 F gives 10 %, which is raised to the 20 % floor; 2 F also gets the
// floor. The storage pump follows the same line on T5 - T4 (112 - 100 = 12 F gives 30 %), but only
// when it is set as variable-speed; otherwise the first row expects 0 %.
TEST_F(CommercialControllerTest, LegacyProportionalSpeeds) {
  auto variableStorage = [](SolarRelaySettings&, AdvancedSystemSettings& advanced) {
    advanced.setUseVariableSpeedStoragePump(true);
  };
  // In the last rows T1 - T2 decides the outcome. At 10 F, between the off and on differentials,
  // the outputs stay as preset and the status is still DIFFERENTIAL_OPERATION. T1 at 80 F is below
  // useful, which stops only the collector side. At 4 F, below the off differential, both sides
  // stop when the storage pump is variable-speed. T4 at 34.5 F is not above the 35 F bypass
  // temperature, so relay 2 opens and the storage pump drops from 60 to 0 while the collector side
  // runs.
  runRows({
      {"15 F + 3 across the exchanger: 90 %",
       nullptr,
       running({{Z::T7, 180}, {Z::T6, 162}}),
       0,
       {},
       {CLOSED, CLOSED, 90.0f, 0.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"14 F: 50 %",
       nullptr,
       running({{Z::T7, 174}, {Z::T6, 160}}),
       0,
       {},
       {CLOSED, CLOSED, 50.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"10 F: 10 % raised to 20 %",
       nullptr,
       running({{Z::T7, 170}, {Z::T6, 160}}),
       0,
       {},
       {CLOSED, CLOSED, 20.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"2 F: raised to 20 %",
       nullptr,
       running({{Z::T7, 165}, {Z::T6, 163}}),
       0,
       {},
       {CLOSED, CLOSED, 20.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"fixed speed",
       [](SolarRelaySettings&, AdvancedSystemSettings& a) {
         // Fixed speed overrides the proportional result: 75 %, where T7 - T6 alone would give 90
         // %.
         a.setUseFixedSpeedControl(true);
         a.setCollectorPumpSpeed(75);
       },
       running({{Z::T7, 180}, {Z::T6, 162}}),
       0,
       {},
       {CLOSED, CLOSED, 75.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"variable storage pump, 12 F across its side: 30 %",
       variableStorage,
       running({{Z::T7, 180}, {Z::T6, 162}, {Z::T5, 112}}),
       0,
       {},
       {CLOSED, CLOSED, 90.0f, 30.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"storage cold side not above the bypass temperature: storage side stopped",
       variableStorage,
       running({{Z::T7, 180}, {Z::T6, 162}, {Z::T4, 34.5}}),
       0,
       {AS_IS, CLOSED, NOT_SET, 60.0f},
       {CLOSED, OPEN, 90.0f, 0.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"between the differentials: outputs untouched, status 2 with the pumps off",
       nullptr,
       {{Z::T1, 150}, {Z::T2, 140}},
       0,
       {OPEN, OPEN, 0.0f, 0.0f},
       {OPEN, OPEN, 0.0f, 0.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"collector below useful: collector side stopped, storage side kept",
       nullptr,
       {{Z::T1, 80}, {Z::T2, 40}},
       0,
       {CLOSED, CLOSED, 60.0f, 60.0f},
       {OPEN, CLOSED, 0.0f, 60.0f},
       Z::NO_USEFUL_TEMP},
      {"no differential with a variable storage pump: both sides stopped",
       variableStorage,
       {{Z::T1, 150}, {Z::T2, 146}},
       0,
       {CLOSED, CLOSED, 60.0f, 60.0f},
       {OPEN, OPEN, 0.0f, 0.0f},
       Z::NO_DIFFERENTIAL},
  });
}

TEST_F(CommercialControllerTest, MassFlowRamp) {
  // Builds a configure step for the mass-flow ramp with the given plenar counts, custom collector
  // area and glycol concentration.
  auto rampWith = [](int plenarA, int plenarB, int plenarC, float customArea, int glycol) {
    return [=](SolarRelaySettings& solar, AdvancedSystemSettings& advanced) {
      useMassFlowControl(advanced);
      advanced.setNumberOfPlenarA(plenarA);
      advanced.setNumberOfPlenarB(plenarB);
      advanced.setNumberOfPlenarC(plenarC);
      advanced.setCustomCollectorArea(customArea);
      solar.setGlycolConcentration(glycol);
    };
  };
  // With D = 60 F the target flow is k1 x A x 1.85 gpm: 5.735 gpm for
  // 100 sq ft at 50 % glycol, 5.506 gpm without the 4 sq ft of custom area,
  // 4.625 gpm for 100 sq ft of water.
  const auto d60 = running({{Z::T2, 90}});
  // The pump moves one percent per pass toward the target flow. Flow below the target raises it
  // (20 to 21, 50 to 51) and flow above lowers it (50 to 49). A stopped pump starts at 20 %, 100 %
  // is the ceiling and 20 % the floor, even with no collector area. With 5.62 gpm measured, 100 sq
  // ft at 50 % glycol (5.735) is below target; dropping the custom area (5.506) or using water
  // (4.625) puts it above. 4.5 gpm of water is below.
  runRows({
      {"no flow: up from the 20 % floor",
       rampWith(2, 0, 0, 0, 50),
       d60,
       0,
       {AS_IS, AS_IS, 20.0f},
       {CLOSED, CLOSED, 21.0f, 75.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"no flow: a stopped pump starts at 20 %",
       rampWith(2, 0, 0, 0, 50),
       d60,
       0,
       {},
       {CLOSED, CLOSED, 20.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"no flow at full speed: stays 100 %",
       rampWith(2, 0, 0, 0, 50),
       d60,
       0,
       {AS_IS, AS_IS, 100.0f},
       {CLOSED, CLOSED, 100.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"no collector area: down, never below 20 %",
       rampWith(0, 0, 0, 0, 50),
       d60,
       5,
       {AS_IS, AS_IS, 20.0f},
       {CLOSED, CLOSED, 20.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"all three counts and the custom area: below the target",
       rampWith(1, 1, 1, 4.0f, 50),
       d60,
       5.62,
       {AS_IS, AS_IS, 50.0f},
       {CLOSED, CLOSED, 51.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"without the custom area: above the target",
       rampWith(1, 1, 1, 0, 50),
       d60,
       5.62,
       {AS_IS, AS_IS, 50.0f},
       {CLOSED, CLOSED, 49.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"water: above the lower target",
       rampWith(1, 1, 1, 4.0f, 0),
       d60,
       5.62,
       {AS_IS, AS_IS, 50.0f},
       {CLOSED, CLOSED, 49.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"water: below it",
       rampWith(1, 1, 1, 4.0f, 0),
       d60,
       4.5,
       {AS_IS, AS_IS, 50.0f},
       {CLOSED, CLOSED, 51.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"fixed speed",
       [](SolarRelaySettings&, AdvancedSystemSettings& a) {
         // Fixed speed wins over the ramp: 65 % with no flow, where the ramp would start a stopped
         // pump at 20 %.
         useMassFlowControl(a);
         a.setUseFixedSpeedControl(true);
         a.setCollectorPumpSpeed(65);
       },
       d60,
       0,
       {},
       {CLOSED, CLOSED, 65.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"storage cold side below the bypass temperature: relay 2 opens",
       rampWith(2, 0, 0, 0, 50),
       running({{Z::T4, 34.5}}),
       0,
       {AS_IS, CLOSED, NOT_SET, 40.0f},
       {CLOSED, OPEN, NOT_SET, 40.0f},
       Z::DIFFERENTIAL_OPERATION},
      {"between the differentials, not running: untouched, status 5",
       rampWith(2, 0, 0, 0, 50),
       {{Z::T1, 150}, {Z::T2, 140}},
       0,
       {OPEN, OPEN, 0.0f, 0.0f},
       {OPEN, OPEN, 0.0f, 0.0f},
       Z::NO_DIFFERENTIAL},
      {"no differential: both sides stopped",
       rampWith(2, 0, 0, 0, 50),
       {{Z::T1, 150}, {Z::T2, 146}},
       0,
       {CLOSED, CLOSED, 60.0f, 60.0f},
       {OPEN, OPEN, 0.0f, 0.0f},
       Z::NO_DIFFERENTIAL},
  });
}

// Between the differentials, a stopped mass-flow system reports NO_DIFFERENTIAL, as the ramp rows
// show, but once running it keeps DIFFERENTIAL_OPERATION, its relay and its speed. The pass at D =
// 50 starts it; the pass at D = 10 must then change nothing.
TEST_F(CommercialControllerTest, MassFlowKeepsRunningStatusBetweenTheDifferentials) {
  bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
  useMassFlowControl(*bench().settings().getOperationSettings()->getAdvancedSystemSettings());
  OperationThread thread;
  bench().setTemperature(Z::T1, 150);
  bench().setTemperature(Z::T2, 100);
  thread.runOnePass();
  ASSERT_EQ(Z::DIFFERENTIAL_OPERATION, bench().app().getOperationStatus());
  // Recorded after the first pass so the second pass can be checked against it exactly.
  float speed = bench().pumpSpeed(Z::COLLECTOR_PUMP);
  bench().setTemperature(Z::T2, 140);  // D = 10: between off (5) and on (18)
  thread.runOnePass();
  EXPECT_EQ(Z::DIFFERENTIAL_OPERATION, bench().app().getOperationStatus());
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_FLOAT_EQ(speed, bench().pumpSpeed(Z::COLLECTOR_PUMP));
}

TEST_F(CommercialControllerTest, MassFlowUsesTheLoopDensity) {
  bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
  useMassFlowControl(*bench().settings().getOperationSettings()->getAdvancedSystemSettings());
  bench().settings().getOperationSettings()->getSolarRelaySettings()->setGlycolConcentration(40);
  bench().setTemperature(Z::T1, 150);
  bench().setTemperature(Z::T2, 100);
  bench().setTemperature(Z::T6, 90);
  bench().setFlowInGallonsPerMinute(4.0);
  OperationThread thread;
  thread.runOnePass();
  const SolarController& controller = thread.getSolarController();
  // The expected density is taken at 120 F, midway between the 150 F on T1 and the 90 F on T6, at
  // the 40 % glycol set above.
  float density = Energy::calculateDensityInLbsPerCubicFoot(120.0f, 40.0f);
  EXPECT_NEAR(density, controller.getFlowControlDensity(), 0.01);
  // The mass flow rate is expected to be that density times the 4 gpm measured, within 0.2.
  EXPECT_NEAR(density * 4.0f, controller.getMassFlowRate(), 0.2);
}

TEST_F(CommercialControllerTest, CollectorExactlyAtUsefulTemperatureStops) {
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "mass flow");
    bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
    bench().setTemperature(Z::T2, 60);  // D = 22: above the on differential
    // Both relays and the collector pump start running, so the checks see the controller stop
    // them.
    bench().setRelay(Z::RELAY1, true);
    bench().setRelay(Z::RELAY2, true);
    bench().app().getPump(Z::COLLECTOR_PUMP)->setPercentSpeed(60);
    SolarController controller;
    // The same value goes to either controller, so the two cases differ only in which controller
    // runs.
    if (legacy) {
      controller.runLegacyCommercialController(82.0f);  // U of a commercial system
    } else {
      controller.runCommercialController(82.0f);
    }
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_NEAR(0.0f, bench().pumpSpeed(Z::COLLECTOR_PUMP), 0.1);
    // Only the mass-flow controller stops a storage side without a
    // variable-speed pump.
    EXPECT_EQ(legacy, bench().isRelayClosed(Z::RELAY2));
    EXPECT_EQ(Z::NO_DIFFERENTIAL, bench().app().getOperationStatus());
  }
}

// Vacation mode with both pumps variable-speed, under each control mode. T2 at 125 above T1 at
// 109.5 runs both sides at 50 % with status VACATION. Raising T1 to 115.5 ends that with
// everything stopped. T2 at 160.5 then trips the high limit and opens both relays.
TEST_F(CommercialControllerTest, VacationAndHighLimitDriveBothSides) {
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "mass flow");
    bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
    OperationSettings* operation = bench().settings().getOperationSettings();
    operation->getAdvancedSystemSettings()->setUseLegacyVariableSpeedControl(legacy);
    operation->getAdvancedSystemSettings()->setUseVariableSpeedCollectorPump(true);
    operation->getAdvancedSystemSettings()->setUseVariableSpeedStoragePump(true);
    operation->getSolarRelaySettings()->setUseVacationMode(true);
    OperationThread thread;

    bench().setTemperature(Z::T1, 109.5);
    bench().setTemperature(Z::T2, 125);
    thread.runOnePass();
    EXPECT_EQ(Z::VACATION, bench().app().getOperationStatus());
    EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_TRUE(bench().isRelayClosed(Z::RELAY2));
    EXPECT_NEAR(50.0f, bench().pumpSpeed(Z::COLLECTOR_PUMP), 0.1);
    EXPECT_NEAR(50.0f, bench().pumpSpeed(Z::STORAGE_PUMP), 0.1);

    bench().setTemperature(Z::T1, 115.5);  // D = -9.5: cooling ends
    thread.runOnePass();
    EXPECT_EQ(Z::NO_DIFFERENTIAL, bench().app().getOperationStatus());
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY2));
    EXPECT_NEAR(0.0f, bench().pumpSpeed(Z::COLLECTOR_PUMP), 0.1);
    EXPECT_NEAR(0.0f, bench().pumpSpeed(Z::STORAGE_PUMP), 0.1);

    bench().setTemperature(Z::T1, 200);
    bench().setTemperature(Z::T2, 160.5);
    // Closed beforehand so the high-limit pass has to open them.
    bench().setRelay(Z::RELAY1, true);
    bench().setRelay(Z::RELAY2, true);
    thread.runOnePass();
    EXPECT_EQ(Z::HIGH_LIMIT, bench().app().getOperationStatus());
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY2));
  }
}

// Each row points one loop sensor number outside the sensors. Only the side that uses that sensor
// must stay stopped, while the other side runs on the running() readings. The storage hot row also
// turns on the variable-speed storage pump.
TEST_F(CommercialControllerTest, LoopSensorNumbersOutsideTheSensorsKeepTheirSideStopped) {
  const struct {
    const char* name;
    bool legacy;
    std::function<void(AdvancedSystemSettings&)> configure;
    bool relay1;
    bool relay2;
  } rows[] = {
      {"legacy collector hot", true, [](AdvancedSystemSettings& a) { a.setCollectorPumpHotTemperatureSensorNumber(7); },
       false, true},
      {"legacy collector cold", true,
       [](AdvancedSystemSettings& a) { a.setCollectorPumpColdTemperatureSensorNumber(-1); }, false, true},
      {"legacy storage cold", true, [](AdvancedSystemSettings& a) { a.setStoragePumpColdTemperatureSensorNumber(12); },
       true, false},
      {"legacy storage hot with a variable storage pump", true,
       [](AdvancedSystemSettings& a) {
         a.setUseVariableSpeedStoragePump(true);
         a.setStoragePumpHotTemperatureSensorNumber(100);
       },
       true, false},
      {"mass flow storage cold", false,
       [](AdvancedSystemSettings& a) { a.setStoragePumpColdTemperatureSensorNumber(7); }, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
    AdvancedSystemSettings* advanced = bench().settings().getOperationSettings()->getAdvancedSystemSettings();
    advanced->setUseLegacyVariableSpeedControl(row.legacy);
    row.configure(*advanced);
    for (const auto& temperature : running({})) bench().setTemperature(temperature.first, temperature.second);
    // Each relay starts opposite to its expected state, so every check needs the pass to switch
    // it.
    bench().setRelay(Z::RELAY1, !row.relay1);
    bench().setRelay(Z::RELAY2, !row.relay2);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_EQ(row.relay1, bench().isRelayClosed(Z::RELAY1));
    EXPECT_EQ(row.relay2, bench().isRelayClosed(Z::RELAY2));
  }
}

}  // namespace
