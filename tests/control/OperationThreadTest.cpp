#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "ControlBench.h"
#include "src/control/Alarms.h"
#include "src/control/OperationThread.h"
#include "src/control/OverrideController.h"
#include "src/sensors/FlowSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/SolarRelaySettings.h"
#include "utils/Time.h"

namespace {
using Z = Zephyrix;

class OperationThreadTest : public ControlTest {
 protected:
  static float pulseFlow() {
    return bench().app().getFlowSensor(Z::PULSE_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false);
  }
  static void moveClock(time_t seconds) { bench().clock().setTime(Time().getEpochTime() + seconds); }
  // Runs one pass on a thread of its own, for passes that sleep on the
  // manual clock, and returns once that thread sleeps.
  static std::thread startPass(OperationThread& operation) {
    std::thread pass([&operation] {
      operation.runOnePass();
      currentClock().threadFinished();
    });
    bench().clock().waitForSleepers(1);
    return pass;
  }
};

TEST_F(OperationThreadTest, FactoryOpenLoopSystemFollowsTheDifferentialAndTheHighLimit) {
  // The bench starts from the factory settings of an open-loop system.
  bench().setTemperature(Z::T1, 100);
  bench().setTemperature(Z::T2, 82);
  OperationThread thread;
  thread.runOnePass();
  thread.runOnePass();
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::DIFFERENTIAL_OPERATION, bench().app().getOperationStatus());

  bench().setTemperature(Z::T2, 160.5);
  thread.runOnePass();
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::HIGH_LIMIT, bench().app().getOperationStatus());
}

TEST_F(OperationThreadTest, FreezeRecirculationRunsWithABrokenTankSensor) {
  // Freeze protection reads only the collector: a cut or shorted tank lead
  // must not let the collector freeze.
  for (SimSensors::LeadFault fault : {SimSensors::OPEN_LEAD, SimSensors::SHORTED_LEAD}) {
    bench().reset(SystemSettings::CLOSED_LOOP_RESIDENTIAL);
    bench().setTemperature(Z::T1, 30);
    bench().physical().setLeadFault(Z::T2, fault);
    OperationThread thread;
    thread.runOnePass();
    EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1)) << fault;
    EXPECT_EQ(Z::FREEZE_RECIRC, bench().app().getOperationStatus()) << fault;

    // Once the collector is warm again the tank fault stops relay 1.
    bench().setTemperature(Z::T1, 60);
    thread.runOnePass();
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1)) << fault;
    EXPECT_EQ(Z::T2_MALFUNCTION, bench().app().getOperationStatus()) << fault;
  }
}

TEST_F(OperationThreadTest, CommercialSensorFaultAndCollectorLimitStopBothSides) {
  const struct {
    const char* name;
    std::function<void()> stop;
    Z::OperationStatus status;
  } rows[] = {
      {"T1 open", [] { bench().physical().setLeadFault(Z::T1, SimSensors::OPEN_LEAD); }, Z::T1_MALFUNCTION},
      {"T2 open", [] { bench().physical().setLeadFault(Z::T2, SimSensors::OPEN_LEAD); }, Z::T2_MALFUNCTION},
      {"collector at its limit",
       [] {
         SolarRelaySettings* solar = bench().settings().getOperationSettings()->getSolarRelaySettings();
         solar->setUseCollectorHighLimit(true);
         solar->setCollectorHighLimitTemperature(140);
       },
       Z::COLLECTOR_HIGH_LIMIT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bench().reset(SystemSettings::CLOSED_LOOP_COMMERCIAL);
    bench().setTemperature(Z::T1, 150);
    bench().setTemperature(Z::T2, 100);
    bench().setTemperature(Z::T4, 100);
    bench().settings().getOperationSettings()->getAdvancedSystemSettings()->setUseVariableSpeedStoragePump(true);
    OperationThread thread;
    thread.runOnePass();
    ASSERT_TRUE(bench().isRelayClosed(Z::RELAY2));
    ASSERT_GT(bench().pumpSpeed(Z::STORAGE_PUMP), 0.0f);

    row.stop();
    thread.runOnePass();
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_FALSE(bench().isRelayClosed(Z::RELAY2));
    EXPECT_EQ(0.0f, bench().pumpSpeed(Z::COLLECTOR_PUMP));
    EXPECT_EQ(0.0f, bench().pumpSpeed(Z::STORAGE_PUMP));
    EXPECT_EQ(row.status, bench().app().getOperationStatus());
  }
}

TEST_F(OperationThreadTest, CollectorLimitIsFollowedThroughAnOverride) {
  SolarRelaySettings* solar = bench().settings().getOperationSettings()->getSolarRelaySettings();
  solar->setUseCollectorHighLimit(true);
  bench().setTemperature(Z::T1, 200);
  bench().setTemperature(Z::T2, 100);
  OperationThread thread;
  thread.runOnePass();
  ASSERT_TRUE(bench().isRelayClosed(Z::RELAY1));

  // The user runs the pump by hand while the collector climbs past its
  // limit and cools back into the hysteresis band: the override keeps the
  // outputs, the limit and its alarm follow the collector all the same.
  ASSERT_EQ(0, bench().app().getOverrideController()->loadFromDisplayCsv("1,1,0,0,0,0,600"));
  for (double collector : {260.0, 240.0}) {
    bench().setTemperature(Z::T1, collector);
    std::thread pass = startPass(thread);
    bench().clock().advance(std::chrono::seconds(1));
    pass.join();
    EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1)) << collector;
    EXPECT_TRUE(bench().app().getAlarms()->isActive(Alarms::COLLECTOR_HIGH_LIMIT)) << collector;
  }

  // Once it ends, the loop stays stopped until the collector is below 230 F.
  moveClock(600);
  thread.runOnePass();
  ASSERT_FALSE(bench().app().getOverrideController()->isEnabled());
  thread.runOnePass();
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::COLLECTOR_HIGH_LIMIT, bench().app().getOperationStatus());
  bench().setTemperature(Z::T1, 228);
  thread.runOnePass();
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::DIFFERENTIAL_OPERATION, bench().app().getOperationStatus());
  EXPECT_FALSE(bench().app().getAlarms()->isActive(Alarms::COLLECTOR_HIGH_LIMIT));
}

TEST_F(OperationThreadTest, OverrideRunsInsteadOfTheControllersUntilItTimesOut) {
  bench().setTemperature(Z::T1, 100);
  bench().setTemperature(Z::T2, 82);
  OverrideController* override = bench().app().getOverrideController();
  ASSERT_EQ(0, override->loadFromDisplayCsv("1,0,1,1,0,0,600"));
  OperationThread thread;

  // While it runs, the pass only waits out its second: the controllers
  // would close relay 1 and open relay 3.
  std::thread pass = startPass(thread);
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY2));
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY3));
  bench().clock().advance(std::chrono::seconds(1));
  pass.join();
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY3));
  EXPECT_EQ(Z::UNKNONW, bench().app().getOperationStatus());

  // The pass that times it out switches everything off and runs no
  // controller; the next one does.
  moveClock(600);
  thread.runOnePass();
  EXPECT_FALSE(override->isEnabled());
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY2));
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY3));
  EXPECT_EQ(Z::UNKNONW, bench().app().getOperationStatus());
  thread.runOnePass();
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::DIFFERENTIAL_OPERATION, bench().app().getOperationStatus());
}

TEST_F(OperationThreadTest, PulseFlowIsUpdatedOnEveryPass) {
  // Later than any time the other tests use, so this pass starts a new
  // counting interval whatever the meter saw before.
  bench().setLocalTime(2030, 1, 1, 0, 0, 0);
  OperationThread thread;
  thread.runOnePass();
  // The first pass that sees pulses starts the meter's window.
  ASSERT_TRUE(bench().physical().addFlowPulses(10));
  moveClock(1);
  thread.runOnePass();

  // 10 pulses per gallon: 600 pulses in 60 s are 60 gpm.
  ASSERT_TRUE(bench().physical().addFlowPulses(600));
  moveClock(60);
  thread.runOnePass();
  EXPECT_NEAR(60.0f, pulseFlow(), 0.01);

  // Under the override the reading follows its second of waiting.
  ASSERT_EQ(0, bench().app().getOverrideController()->loadFromDisplayCsv("1,0,0,0,0,0,600"));
  ASSERT_TRUE(bench().physical().addFlowPulses(120));
  moveClock(59);
  std::thread pass = startPass(thread);
  bench().clock().advance(std::chrono::seconds(1));
  pass.join();
  EXPECT_NEAR(12.0f, pulseFlow(), 0.01);

  // And on the pass that times it out.
  ASSERT_TRUE(bench().physical().addFlowPulses(300));
  moveClock(600);
  thread.runOnePass();
  EXPECT_FALSE(bench().app().getOverrideController()->isEnabled());
  EXPECT_NEAR(3.0f, pulseFlow(), 0.01);
}

TEST_F(OperationThreadTest, WorkerPassesOncePerSecondOfTheClock) {
  bench().setTemperature(Z::T1, 100);
  bench().setTemperature(Z::T2, 82);
  // A clock of its own: the worker never ends, and stays asleep on it once
  // this test is over. Both are kept reachable, never deleted.
  static auto* parked = new std::vector<std::pair<VirtualClock*, OperationThread*>>();
  auto* clock = new VirtualClock(Time().getEpochTime(), VirtualClock::Mode::MANUAL);
  auto* worker = new OperationThread();
  parked->emplace_back(clock, worker);
  setCurrentClock(clock);
  testing::internal::CaptureStdout();
  worker->run();
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("OperationThread started: \n"));
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));

  bench().setTemperature(Z::T2, 160.5);
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(bench().isRelayClosed(Z::RELAY1));
  EXPECT_EQ(Z::HIGH_LIMIT, bench().app().getOperationStatus());
  setCurrentClock(&bench().clock());
}

}  // namespace
