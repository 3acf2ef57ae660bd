/*
 * Checks that MonitorThread's record builders turn the fixture's settings, simulated sensors and
 * clock into the exact text lines of one monitoring upload. Each test changes settings through
 * app_ or readings through physical_, calls one build method and compares the text it returns. The
 * fixture clock decides both the send slot and the sensor-row stamp. Building the sensor row also
 * closes the energy interval, so it changes Energy's totals as well as returning text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/control/VariableSpeedPump.h"
#include "src/links/MonitorThread.h"
#include "src/records/Energy.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"
#include "tests/records/RecordsFixture.h"

namespace {

// The records of one upload, built on the sandbox board at 14:42:00 UTC on
// 2026-12-05 (the fixture's clock).
class MonitorRecordsTest : public RecordsFixture {
 protected:
  Settings& settings() { return *app_->getSettings(); }
  // Members are built after the RecordsFixture base, so this constructor already sees the fixture
  // clock at START and takes its first send slot from it.
  MonitorThread monitor_;
};

// At START, 14:42, the next ten-minute slot is minute 50, and each increment adds ten minutes
// modulo 60: 50 becomes 0, 10, ... 50, 0 over seven steps.
TEST_F(MonitorRecordsTest, FirstSendIsTheNextTenMinuteSlotAndSlotsWrap) {
  EXPECT_EQ(50, monitor_.getSendTime());
  std::vector<int> next;
  for (int i = 0; i < 7; ++i) {
    monitor_.incrementSendTime();
    next.push_back(monitor_.getSendTime());
  }
  EXPECT_EQ((std::vector<int>{0, 10, 20, 30, 40, 50, 0}), next);
  // At 14:40:00 the expected answer is 50, not 40, so a slot that falls exactly on the current
  // time counts as already passed.
  clock_.setTime(START - 2 * 60);  // 14:40 exactly: the next slot is 14:50
  // A fresh MonitorThread is built because the slot is worked out from the clock at construction,
  // and monitor_ already holds its own.
  EXPECT_EQ(50, MonitorThread().getSendTime());
  clock_.setTime(START + 10 * 60);  // 14:52
  // At 14:52 the next slot is 15:00, so the minute wraps to 0.
  EXPECT_EQ(0, MonitorThread().getSendTime());
}

TEST_F(MonitorRecordsTest, IdentityTimersAndUnitsRecordsByteForByte) {
  // Seven seconds past START shows up as the seconds field of the Time line.
  clock_.setTime(START + 7);
  // The primary interface's address (wired by default) and the wired MAC.
  sandbox_.board().setInterfaceAddress("eth0", "192.168.1.50");
  // The wireless address is set but the record shows only the wired one.
  sandbox_.board().setInterfaceAddress("wlan0", "10.1.2.3");
  EXPECT_EQ(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nVer: 520\r\nBrd: BBB\r\nIP: 192.168.1.50\r\n"
      "Port: 9999\r\nMAC: 02:5a:58:00:00:01\r\nDate: 05/12/2026\r\nTime: 14:42:07\r\nType: energy5\r\n\r\n",
      monitor_.buildMonitoringNetworkInfo());
  // With no wired address the record still has an IP line and reports 0.0.0.0.
  sandbox_.board().setInterfaceAddress("eth0", "");
  EXPECT_NE(std::string::npos, monitor_.buildMonitoringNetworkInfo().find("\r\nIP: 0.0.0.0\r\n"));

  RelayThreeSettings* relayThree = settings().getOperationSettings()->getRelayThreeSettings();
  // The getters return const references, so the cast lets the test change the timers that the
  // record builder reads.
  RelayTimerSettings& timer1 = const_cast<RelayTimerSettings&>(relayThree->getRelayTimer1());
  RelayTimerSettings& timer2 = const_cast<RelayTimerSettings&>(relayThree->getRelayTimer2());
  // Day bits: timer1 on days 0 and 2 gives mask 1+4=5, timer2 on day 6 gives 64. In the record
  // each timer is its mask, then off hour and minute, then on hour and minute.
  for (int day = 0; day < 7; ++day) {
    timer1.setEnableDaysOfWeek(day == 0 || day == 2, day);
    timer2.setEnableDaysOfWeek(day == 6, day);
  }
  timer1.setOnHour(6);
  timer1.setOnMinute(30);
  timer1.setOffHour(8);
  timer1.setOffMinute(15);
  timer2.setOnHour(17);
  timer2.setOnMinute(0);
  timer2.setOffHour(22);
  timer2.setOffMinute(45);
  // Off time before on time.
  EXPECT_EQ("TR: 5,8,15,6,30,64,22,45,17,0\r\n", monitor_.buildMonitoringTimerRelayInfo());

  // The units line is fixed text. Its last column is also the marker UploadServer in the upload
  // tests waits for before reading the sensor row.
  EXPECT_EQ(
      "Temperatures -degF,Flow-GPM,Pressure-PSIg,Energy-kBTU,Electricty-kW,Radiation-W/m2,"
      "Energy-based-on-30-second-intervals\r\n",
      monitor_.buildMonitoringUnitsInfo());
}

// Values come out in the order set, with booleans as 1 or 0: useVacationMode true gives the 1
// after 125, and useTankHighLimit false gives the 0 after 165.
TEST_F(MonitorRecordsTest, SettingsRecordCarriesTheTwentyFourValuesAndTheRetiredColumn) {
  OperationSettings* operation = settings().getOperationSettings();
  SolarRelaySettings* solar = operation->getSolarRelaySettings();
  solar->setOnDifferentialTemperature(17);
  solar->setOffDifferentialTemperature(4);
  solar->setGlycolConcentration(33);
  solar->setFreezeRecirculationTemperature(36);
  solar->setUsefulCollectorTemperature(81);
  solar->setVacationModeTemperature(125);
  solar->setUseVacationMode(true);
  solar->setTankHighLimitTemperature(165);
  solar->setUseTankHighLimit(false);
  RelayThreeSettings* relayThree = operation->getRelayThreeSettings();
  relayThree->setSimpleDiffOnDifferentialTemperature(12);
  operation->getRelayTwoSettings()->setOnTemperature(118);
  settings().getSystemSettings()->setSystemType(SystemSettings::CLOSED_LOOP_COMMERCIAL);
  relayThree->setRelayThreeMode(RelayThreeSettings::TIMER_MODE);
  SensorSettings* sensor = settings().getSensorSettings();
  sensor->setEnergyFlowSensorType(SensorSettings::PULSE);
  sensor->setUsePulseFlowSensor(true);
  sensor->setPulsesPerGallon(11);
  sensor->setMeteringMode(SensorSettings::ELECTRICITY);
  operation->getAdvancedSystemSettings()->setUseVariableSpeedCollectorPump(true);
  operation->getAdvancedSystemSettings()->setUseVariableSpeedStoragePump(false);
  sensor->setGrundfosFlowLowRange(3);
  sensor->setGrundfosFlowHighRange(150);
  relayThree->setGasTankGallonsPerDay(64);
  relayThree->setGasTankRecoveryRate(41);
  relayThree->setGasTankSetTemperature(131);
  EXPECT_EQ("Settings: 0,17,4,33,36,81,125,1,165,0,12,118,3,2,2,1,11,2,0,1,0,3,150,64,41,131\r\n",
            monitor_.buildMonitoringSettingsInfo());
}

TEST_F(MonitorRecordsTest, ConstantsRecordHasTheLastTwoMonthsAndTheLifetime) {
  Json::Value history;
  // dailyEnergy is an empty array, so only the monthly and lifetime values reach the record.
  history["dailyEnergy"] = Json::Value(Json::arrayValue);
  for (float megaBtu : {1.5f, 2.25f}) {
    Json::Value month;
    month["time"] = static_cast<Json::Int64>(START);
    month["data"] = megaBtu;
    history["monthlyEnergy"].append(month);
  }
  history["lifetimeEnergy"] = 12.5;
  // ASSERT stops the test if loading fails, so the record is never compared against stale totals.
  ASSERT_EQ(0, app_->getEnergy()->loadFromJsonObject(history));
  // Monthly and lifetime values are scaled by 1/1000 to five decimals: 2.25 becomes 0.00225 and
  // 1.5 becomes 0.00150. The later-appended month comes first, each month follows a 0.00000
  // column, and the lifetime 12.5 ends the record as 0.01250.
  EXPECT_EQ("Constants: 0.00000,0.00225,0.00000,0.00150,0.01250\r\n", monitor_.buildMonitoringConstantsInfo());
}

// Formats a value the way the sensor record does, "%.2f", so expected columns can be compared as
// exact text; for example 3.14159 becomes "3.14".
std::string twoDecimals(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

TEST_F(MonitorRecordsTest, SensorRecordStampsTheSlotAndFillsTheSharedColumnsByMode) {
  const double temperatures[] = {150, 120, 130, 90, 80, 100};
  for (int i = 0; i < 6; ++i) physical_.setTemperatureInF(i, temperatures[i]);
  SensorSettings* sensor = settings().getSensorSettings();
  Pyranometer* pin3 = app_->getPyranometerPin3();
  Pyranometer* pin4 = app_->getPyranometerPin4();

  // The enum values index expected[], and each one maps to a fixed record column: T7 to 7,
  // PRESSURE to 9, E1 to 12 and E2 to 13.
  enum Column { T7, PRESSURE, E1, E2 };
  struct Case {
    SensorSettings::MeteringMode metering;
    SensorSettings::PyranometerMode pyranometers;
    std::vector<Column> nonZero;
  };
  for (const Case& c : std::vector<Case>{
           {SensorSettings::NO_METERING, SensorSettings::NO_PYRANOMETER, {}},
           {SensorSettings::GRUNDFOS_PRESSURE, SensorSettings::NO_PYRANOMETER, {T7, PRESSURE}},
           {SensorSettings::NO_METERING, SensorSettings::PIN_3, {E1}},
           {SensorSettings::NO_METERING, SensorSettings::PIN_4, {E2}},
           // The irradiances replace the meters' powers on the shared pins.
           {SensorSettings::ELECTRICITY, SensorSettings::PIN_3_AND_4, {E1, E2}},
       }) {
    sensor->setMeteringMode(c.metering);
    sensor->setPyranometerMode(c.pyranometers);
    // Pin 3 and pin 4 each carry one signal at a time.
    if (c.metering == SensorSettings::GRUNDFOS_PRESSURE) {
      physical_.setTemperatureInF(Zephyrix::T7, 60);
      physical_.setPressureInPsi(30);
    } else {
      physical_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, 800);
      physical_.setIrradiance(SimSensors::PYRANOMETER_PIN_4, 400);
    }
    // The sampling thread keeps the irradiances fresh on the board.
    pin3->updateReading();
    pin4->updateReading();
    // Every shared column not listed for the case must read "0.00" in the record.
    std::string expected[4] = {"0.00", "0.00", "0.00", "0.00"};
    for (Column column : c.nonZero) {
      switch (column) {
        case T7:
          // Expected values come from the app's own sensor objects rather than from the simulated
          // inputs, so only the record's choice of column and its formatting are checked, not
          // sensor conversion.
          expected[T7] = twoDecimals(app_->getTemperatureSensor(Zephyrix::T7)->getTemperature(false));
          break;
        case PRESSURE:
          expected[PRESSURE] = twoDecimals(app_->getGrundfosPressure()->getPressure());
          break;
        case E1:
          expected[E1] = twoDecimals(pin3->getIrradiance());
          break;
        case E2:
          expected[E2] = twoDecimals(pin4->getIrradiance());
          break;
      }
    }
    // The stamp is rounded down to the ten-minute slot and written as date_HHMMSS, as columns[0]
    // shows.
    clock_.setTime(START + 59);  // 14:42:59 -> the 14:40 slot
    std::string record = monitor_.buildMonitoringSensorInfo();
    std::string where = std::to_string(c.metering) + "/" + std::to_string(c.pyranometers);
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ("\r\n", record.substr(record.size() - 2)) << where;
    // Fourteen columns: the stamp, six temperatures, then the mode-dependent and other columns.
    std::vector<std::string> columns = fieldsOf(record.substr(0, record.size() - 2));
    ASSERT_EQ(14u, columns.size()) << record;
    EXPECT_EQ("20261205_144000", columns[0]);
    for (int i = 0; i < 6; ++i) {
      // The temperatures are compared within 0.6 degrees of the simulated input rather than as
      // exact text.
      EXPECT_NEAR(temperatures[i], std::atof(columns[1 + i].c_str()), 0.6) << where << " T" << i + 1;
    }
    EXPECT_EQ(expected[T7], columns[7]) << where;
    EXPECT_EQ(expected[PRESSURE], columns[9]) << where;
    EXPECT_EQ(expected[E1], columns[12]) << where;
    EXPECT_EQ(expected[E2], columns[13]) << where;
    // Guards against a pass that only looks right, where a listed column is "0.00" because the
    // sensor itself read zero.
    for (Column column : c.nonZero) EXPECT_NE("0.00", expected[column]) << where << " " << column;
    // Every column after the stamp must have exactly two digits after its decimal point.
    for (size_t i = 1; i < columns.size(); ++i) {
      EXPECT_EQ(2u, columns[i].size() - columns[i].find('.') - 1) << columns[i];
    }
  }
}

// Two steady readings 600 seconds apart add energy, but today's total stays zero until building
// the sensor record closes the interval.
TEST_F(MonitorRecordsTest, EverySensorRecordClosesTheEnergyInterval) {
  Energy* energy = app_->getEnergy();
  const Energy::Reading loop = steadyLoop(140, 100, 2);
  energy->accumulateEnergy(loop);
  clock_.setTime(START + 600);
  energy->accumulateEnergy(loop);
  EXPECT_EQ(0.0f, energy->getTodayEnergy());
  monitor_.buildMonitoringSensorInfo();
  // 2 gpm of water over 40 F for ten minutes: about 660 BTU/min, 6.6 kBTU.
  EXPECT_NEAR(6.6, energy->getTodayEnergy(), 0.3);
  // 6.6 kBTU over a sixth of an hour is about 39.6 kBTU per hour, matching the expected 39.5
  // within 2.
  EXPECT_NEAR(39.5, energy->getLastIntervalPowerInKBtuPerHour(), 2.0);
}

}  // namespace
