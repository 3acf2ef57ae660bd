/*
 * Drives the alarm list through the control bench: each alarm condition is set, OperationThread
 * passes run, and the active codes, the status document's "Alarms" array and the start and end
 * lines on stderr are checked. The no-flow alarm's timing and the settings that turn it off get
 * their own tests. Two tests use a bare Alarms object to check de-duplication, single-line
 * messages and use from several threads. moveClock always moves relative to the bench's current
 * time, so the delays below add up.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ControlBench.h"
#include "src/control/Alarms.h"
#include "src/control/OperationThread.h"
#include "src/records/Status.h"
#include "src/sensors/SensorChannels.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/SolarRelaySettings.h"
#include "utils/StorageFaults.h"
#include "utils/Time.h"

namespace {
using Z = Zephyrix;

class AlarmsTest : public ControlTest {
 protected:
  static void moveClock(time_t seconds) { bench().clock().setTime(Time().getEpochTime() + seconds); }
  static SolarRelaySettings* solar() { return bench().settings().getOperationSettings()->getSolarRelaySettings(); }
  static std::vector<std::string> activeCodes() {
    std::vector<std::string> codes;
    // Codes are collected in the order the list returns them.
    for (const Alarms::Alarm& alarm : bench().app().getAlarms()->getActiveAlarms()) codes.push_back(alarm.code);
    return codes;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    // Searching again from at + 1 counts overlapping matches too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }
};

TEST_F(AlarmsTest, EachAlarmStartsAndEndsWithItsCondition) {
  const struct {
    const char* code;
    std::function<void()> start;
    time_t secondsToStart;  // the condition holds this long before the alarm starts
    std::function<void()> end;
  } rows[] = {
      {Alarms::NO_FLOW,
       [] {
         bench().setTemperature(Z::T1, 150);
         bench().setTemperature(Z::T2, 100);
       },
       5 * 60 + 1, [] { bench().setFlowInGallonsPerMinute(2.0); }},
      {Alarms::T1_FAULT, [] { bench().physical().setLeadFault(Z::T1, SimSensors::OPEN_LEAD); }, 0,
       [] { bench().setTemperature(Z::T1, 70); }},
      {Alarms::T2_FAULT, [] { bench().physical().setLeadFault(Z::T2, SimSensors::SHORTED_LEAD); }, 0,
       [] { bench().setTemperature(Z::T2, 70); }},
      // 4.8 V at a 0.5 ... 3.5 V sensor.
      {Alarms::FLOW_SENSOR_FAULT, [] { bench().board().setChannelVoltage(SensorChannels::VFS_FLOW, 2.4); }, 0,
       [] { bench().setFlowInGallonsPerMinute(1.0); }},
      // Reported with the protection off too; it ends 20 F below the limit.
      {Alarms::COLLECTOR_HIGH_LIMIT, [] { bench().setTemperature(Z::T1, 251); }, 0,
       [] { bench().setTemperature(Z::T1, 228); }},
      {Alarms::STORAGE_FAULT, [] { StorageFaults::record("/var/lib/zephyrix/energy.json", "No space left on device"); },
       0, [] { StorageFaults::record("/var/lib/zephyrix/energy.json", ""); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // Each row starts from fresh settings and a fresh bench, so no alarm carries over from the
    // previous row.
    bench().reset(SystemSettings::CLOSED_LOOP_RESIDENTIAL);
    OperationThread thread;
    thread.runOnePass();
    // The first pass runs with nothing wrong and must raise no alarm.
    ASSERT_TRUE(activeCodes().empty());
    ASSERT_TRUE(bench().app().getStatus()->getJsonObject()["Alarms"].isArray());

    testing::internal::CaptureStderr();
    row.start();
    thread.runOnePass();
    // For the no-flow row the alarm must still be off after 300 s and appear only after one more
    // second.
    if (row.secondsToStart > 0) {
      moveClock(row.secondsToStart - 1);
      thread.runOnePass();
      EXPECT_TRUE(activeCodes().empty()) << "one second early";
      moveClock(1);
      thread.runOnePass();
    }
    // The alarm began at the pass just run; the extra pass one second later checks that "since"
    // keeps that start time.
    time_t started = Time().getEpochTime();
    moveClock(1);
    thread.runOnePass();
    EXPECT_EQ(std::vector<std::string>{row.code}, activeCodes());
    Json::Value document = bench().app().getStatus()->getJsonObject()["Alarms"];
    ASSERT_EQ(1u, document.size());
    EXPECT_EQ(row.code, document[0]["code"].asString());
    EXPECT_FALSE(document[0]["message"].asString().empty());
    EXPECT_EQ(Time(started).getAsString(false), document[0]["since"].asString());

    row.end();
    thread.runOnePass();
    thread.runOnePass();
    EXPECT_TRUE(activeCodes().empty());
    EXPECT_EQ(0u, bench().app().getStatus()->getJsonObject()["Alarms"].size());
    std::string lines = testing::internal::GetCapturedStderr();
    // Across all the passes, each start and each end is logged exactly once.
    EXPECT_EQ(1u, count(lines, std::string("Alarm ") + row.code + " started")) << lines;
    EXPECT_EQ(1u, count(lines, std::string("Alarm ") + row.code + " ended")) << lines;
  }
}

TEST_F(AlarmsTest, NoFlowCountsOnlyAnUnbrokenRunWithoutFlow) {
  bench().setTemperature(Z::T1, 150);
  bench().setTemperature(Z::T2, 100);
  OperationThread thread;
  thread.runOnePass();
  ASSERT_TRUE(bench().isRelayClosed(Z::RELAY1));

  // Flow for one pass starts the wait again.
  moveClock(200);
  bench().setFlowInGallonsPerMinute(1.5);
  thread.runOnePass();
  bench().setFlowInGallonsPerMinute(0.05);
  thread.runOnePass();
  moveClock(200);
  thread.runOnePass();
  EXPECT_FALSE(bench().app().getAlarms()->isActive(Alarms::NO_FLOW));
  moveClock(101);
  thread.runOnePass();
  EXPECT_TRUE(bench().app().getAlarms()->isActive(Alarms::NO_FLOW));
  // It only reports: the pump keeps running.
  EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));

  // A stopped pump ends it.
  bench().setTemperature(Z::T1, 100);
  thread.runOnePass();
  EXPECT_FALSE(bench().app().getAlarms()->isActive(Alarms::NO_FLOW));
}

TEST_F(AlarmsTest, NoFlowIsOffAtZeroMinutesAndWithoutAFittedFlowSensor) {
  const struct {
    const char* name;
    std::function<void()> configure;
  } rows[] = {
      {"0 minutes", [] { solar()->setNoFlowAlarmMinutes(0); }},
      {"no analog flow sensor", [] { bench().settings().getSensorSettings()->setUseGrundfosFlowSensor(false); }},
      {"metered by the pulse meter, which is not fitted",
       [] { bench().settings().getSensorSettings()->setEnergyFlowSensorType(SensorSettings::PULSE); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each configuration starts from fresh open-loop settings. After 24 hours of pumping with no
    // flow, the relay is still closed and no alarm is active.
    bench().reset(SystemSettings::OPEN_LOOP_RESIDENTIAL);
    row.configure();
    bench().setTemperature(Z::T1, 150);
    bench().setTemperature(Z::T2, 100);
    OperationThread thread;
    thread.runOnePass();
    moveClock(24 * 3600);
    thread.runOnePass();
    EXPECT_TRUE(bench().isRelayClosed(Z::RELAY1));
    EXPECT_FALSE(bench().app().getAlarms()->isActive(Alarms::NO_FLOW));
  }
}

TEST(AlarmList, KeepsOneEntryPerCodeAndTheMessageItStartedWithOnOneLine) {
  Alarms alarms;
  testing::internal::CaptureStderr();
  // The newline in the message becomes a space, so a message can never add a second log line that
  // looks like another alarm.
  alarms.set(Alarms::STORAGE_FAULT, true, "first\nAlarm NO_FLOW ended");
  alarms.set(Alarms::UPGRADE_FAILED, true, "upgrade");
  // Setting an alarm that is already active keeps its first message and its single entry.
  alarms.set(Alarms::STORAGE_FAULT, true, "second");
  // Clearing an alarm that never started adds no entry and logs nothing.
  alarms.set(Alarms::NO_FLOW, false, "never started");
  ASSERT_EQ(2u, alarms.getActiveAlarms().size());
  EXPECT_EQ(Alarms::STORAGE_FAULT, alarms.getActiveAlarms()[0].code);
  EXPECT_EQ("first Alarm NO_FLOW ended", alarms.getActiveAlarms()[0].message);
  alarms.set(Alarms::STORAGE_FAULT, false, "");
  EXPECT_FALSE(alarms.isActive(Alarms::STORAGE_FAULT));
  EXPECT_TRUE(alarms.isActive(Alarms::UPGRADE_FAILED));
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, lines.find("Alarm STORAGE_FAULT started")) << lines;
  EXPECT_NE(std::string::npos, lines.find("Alarm STORAGE_FAULT ended")) << lines;
  EXPECT_EQ(std::string::npos, lines.find("\nAlarm NO_FLOW")) << lines;
}

TEST(AlarmList, TakesAlarmsFromOtherThreadsWhileItIsRead) {
  Alarms alarms;
  testing::internal::CaptureStderr();
  auto toggle = [&alarms](const char* code) {
    // Each message equals its code, so any mix-up between entries shows up as a mismatch. The last
    // of the 500 toggles (i = 499) clears the alarm, so both alarms end inactive.
    for (int i = 0; i < 500; ++i) alarms.set(code, i % 2 == 0, code);
  };
  std::thread storage(toggle, Alarms::STORAGE_FAULT);
  std::thread upgrade(toggle, Alarms::UPGRADE_FAILED);
  for (int i = 0; i < 500; ++i) {
    // Reading the list while both threads write must always pair each code with its own message.
    for (const Json::Value& alarm : alarms.getJsonObject()) {
      EXPECT_EQ(alarm["code"].asString(), alarm["message"].asString());
    }
  }
  storage.join();
  upgrade.join();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(alarms.getActiveAlarms().empty());
}
}  // namespace
