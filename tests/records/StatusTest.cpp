/*
 * Checks how Status turns the application's readings and settings into a CSV header and row, a
 * JSON snapshot and appended log files. The helper real reproduces the %f-plus-comma form of
 * numeric row fields, and lines splits file text the way the tests count lines. Each test sets
 * simulated sensors, relays, contacts and settings, then compares the output byte for byte or by
 * field count and key presence. The file tests cover new, deleted, empty, torn, size-limited and
 * unreachable files, the once-per-episode storage fault report, and the lock held while the S1
 * button copies the data log.
 */
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sim/SimBoard.h"
#include "src/app/ZephyrixFacade.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "src/records/Energy.h"
#include "src/records/Status.h"
#include "src/sensors/ElectricityMeter.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorThread.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "support/Sandbox.h"
#include "tests/records/RecordsFixture.h"

namespace {

using Z = Zephyrix;

// The header under default settings. The first field contains a comma, so date and time zone count
// as two fields, 39 in all. Sensor names appear bare with their unit in brackets.
const char* const DEFAULT_HEADER =
    "Date [YYYY/MM/DD HH:MM:SS,Timezone,T1[F],T2[F],T3[F],T4[F],T5[F],T6[F],T7[F],VFS Flow[gal/min],Pressure[psi],"
    "Pulse Flow[gal/min],Glycol[%],Density[lb/ft^3],Sp. Heat[BTU/F/lb],Hot Sensor Name,Hot Avg[F],Cold Sensor Name,"
    "Cold Avg[F],Flow Sensor Name,Flow Avg[gal/min],Avg. Power[kBTU/hr],Energy [BTU],Inst. Power[kBTU/hr],"
    "Relay 1[ON/OFF],Relay 2[ON/OFF],Relay 3[ON/OFF],Collector Pump[%],Storage Pump[%],Z1[ON/OFF],Z2[ON/OFF],"
    "Z3[ON/OFF],Z4[ON/OFF],ZCOM Select,Option 2,Main Electricity Meter[kW],Tank Electricity Meter[kW],"
    "Pyranometer on Pin 3W/m^2,Pyranometer on Pin 4W/m^2";

// Six decimals and a trailing comma, as every numeric field before the last one is written; for
// example, 3 gives "3.000000,".
std::string real(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f,", value);
  return text;
}

// A last line without a newline is kept, and a trailing newline adds no empty entry: "a\nb" and
// "a\nb\n" both give two lines. A torn last line is therefore still counted.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) {
    result.push_back(text.substr(start));
  }
  return result;
}

class StatusTest : public RecordsFixture {
 protected:
  Status& status() { return *app_->getStatus(); }
  // These reach the application's own settings objects, so changes made through them are what
  // Status reads.
  SensorSettings* sensorSettings() { return app_->getSettings()->getSensorSettings(); }
  AdvancedSystemSettings* advanced() {
    return app_->getSettings()->getOperationSettings()->getAdvancedSystemSettings();
  }
  float temperature(int sensor) { return app_->getTemperatureSensor(sensor)->getTemperature(false); }
};

TEST_F(StatusTest, CsvHeaderAndRowByteForByte) {
  // Indexed by sensor constant: T1 reads 150, the default cold sensor T6 reads 110 and the hot
  // sensor T7 reads 130.
  const double temperatures[] = {150, 120, 140, 100, 90, 110, 130};
  for (int sensor = Z::T1; sensor <= Z::T7; ++sensor) {
    physical_.setTemperatureInF(sensor, temperatures[sensor]);
  }
  physical_.setFlowInGallonsPerMinute(3);
  physical_.setPressureInPsi(30);
  app_->getRelay(Z::RELAY1)->close();
  app_->getPump(Z::COLLECTOR_PUMP)->setPercentSpeed(45);
  contacts_.setThermostatClosed(Z::Z2, true);
  // The closed Z2 contact only reaches the thermostat's state once it is sampled.
  app_->getThermostat(Z::Z2)->doSample();
  contacts_.setZcomSelected(true);

  EXPECT_EQ(DEFAULT_HEADER, status().createCsvHeader());
  EXPECT_EQ(DEFAULT_HEADER, status().getCsvHeader());
  // No interval closed yet: an interval of no length has an average power of
  // 0, not inf or nan.
  EXPECT_EQ("0.000000", fieldsOf(status().getCsvDataRow()).at(21));

  // init starts an interval, and two 30-second accumulations cover one minute. Reading and
  // resetting the interval energy closes it, which sets the last-interval averages that the row
  // prints.
  Energy* energy = app_->getEnergy();
  energy->init();
  for (int i = 0; i < 2; ++i) {
    clock_.advance(std::chrono::seconds(30));
    energy->accumulateEnergy();
  }
  float intervalEnergy = energy->getIntervalEnergyInBtuAndResetAccumulator();
  ASSERT_GT(intervalEnergy, 0);

  // The readings through the board's ADC are close to what was set; the row
  // shows exactly what the controller reads.
  EXPECT_NEAR(150, temperature(Z::T1), 0.1);
  EXPECT_NEAR(30, app_->getPressureSensor()->getPressure(), 0.1);
  float hot = temperature(Z::T7);
  float cold = temperature(Z::T6);
  // Two 30-second advances move the clock from 14:42:00 to 14:43:00. The zone field shows the name
  // with its offset.
  std::string expected = "2026/12/05 14:43:00,UTC[+0000],";
  for (int sensor = Z::T1; sensor <= Z::T7; ++sensor) {
    expected += real(temperature(sensor));
  }
  expected += real(app_->getFlowSensor(Z::VFS_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false));
  expected += real(app_->getPressureSensor()->getPressure());
  // Pulse flow is zero, since no pulses were added, and glycol prints as the integer 31. Density
  // and specific heat are recomputed here from the mean of hot and cold at that glycol.
  expected += "0.000000,31,";
  expected += real(Energy::calculateDensityInLbsPerCubicFoot((hot + cold) / 2, 31));
  expected += real(Energy::calculateSpecificHeatInBtuPerLbPerDegF((hot + cold) / 2, 31));
  expected += "T7," + real(energy->getLastIntervalAverageHotTemperatureInF());
  expected += "T6," + real(energy->getLastIntervalAverageColdTemperatureInF());
  expected += "VFS Flow," + real(energy->getLastIntervalAverageFlowInGalPerMin());
  // One minute's energy, as kBTU per hour.
  expected += real(intervalEnergy * 60.0f / 1000.0f);
  expected += real(intervalEnergy);
  expected += real(energy->getIntervalPowerInBtuPerMin() * 60.0f / 1000.0f);
  // Relay 1 is closed, the collector pump is at 45 % with the storage pump at 0, thermostat Z2 is
  // ON, ZCOM Select is ON and Option 2 is OFF.
  expected += "ON,OFF,OFF,45.000000,0.000000,OFF,ON,OFF,OFF,ON,OFF,";
  expected += real(app_->getMainElectrictyMeter()->getPower());
  expected += real(app_->getTankElectrictyMeter()->getPower());
  // Neither pyranometer is fitted by default, so both read zero.
  expected += "0.000000,0.000000";
  EXPECT_EQ(expected, status().getCsvDataRow());
  // These averages match T7 at 130 and the flow of 3, so T7 is the default hot sensor.
  EXPECT_NEAR(130, energy->getLastIntervalAverageHotTemperatureInF(), 0.1);
  EXPECT_NEAR(3, energy->getLastIntervalAverageFlowInGalPerMin(), 0.01);
}

// Whatever is fitted or named, header and row keep 39 fields, so the columns of a file stay
// aligned from row to row.
TEST_F(StatusTest, EveryRowHas39FieldsWhateverIsFittedOrNamed) {
  struct Case {
    SensorSettings::MeteringMode metering;
    SensorSettings::PyranometerMode pyranometers;
    int flowType;
    int hotSensorNumber;
    const char* t1Name;
  };
  const Case cases[] = {
      {SensorSettings::GRUNDFOS_PRESSURE, SensorSettings::PIN_3, SensorSettings::GRUNDFOS_FLOW, 6, "T1"},
      {SensorSettings::ELECTRICITY, SensorSettings::NO_PYRANOMETER, SensorSettings::PULSE, 0, "Collector, roof"},
      {SensorSettings::NO_METERING, SensorSettings::PIN_3_AND_4, 3, 6, "Collector\nroof,\r"},
      // A hot sensor number that names no sensor leaves its name empty.
      {SensorSettings::NO_METERING, SensorSettings::PIN_4, SensorSettings::PULSE, 9, ",,,"},
  };
  // Settings are not reset between rows, so each row builds on the state left by the one before.
  for (const Case& row : cases) {
    sensorSettings()->setMeteringMode(row.metering);
    sensorSettings()->setPyranometerMode(row.pyranometers);
    sensorSettings()->setEnergyFlowSensorType(static_cast<SensorSettings::EnergyFlowSensorType>(row.flowType));
    sensorSettings()->setHotEnergyTemperatureSensorNumber(row.hotSensorNumber);
    app_->getTemperatureSensor(Z::T1)->setName(row.t1Name);
    std::string header = status().createCsvHeader();
    std::string data = status().getCsvDataRow();
    EXPECT_EQ(39u, fieldsOf(header).size()) << header;
    EXPECT_EQ(39u, fieldsOf(data).size()) << data;
    // Line breaks in a sensor name must not reach the CSV, or they would split a row.
    EXPECT_EQ(std::string::npos, (header + data).find_first_of("\n\r")) << row.t1Name;
    // The hot sensor number counts from zero: 0 is T1 and carries its CSV form of the name, 6 is
    // T7, and 9 names no sensor.
    std::string expectedHot = row.hotSensorNumber == 0 ? Status::toCsvName(row.t1Name)
                              : row.hotSensorNumber == 6 ? "T7"
                                                         : "";
    EXPECT_EQ(expectedHot, fieldsOf(data).at(15)) << row.t1Name;
    // The unknown flow type 3 falls back to the VFS sensor, as the history does.
    EXPECT_EQ(row.flowType == SensorSettings::PULSE ? "Pulse Flow" : "VFS Flow", fieldsOf(data).at(19));
  }
  EXPECT_EQ("Collector; roof[F]", fieldsOf(Status::toCsvName("Collector, roof") + "[F]").at(0));
  // toCsvName turns each comma into a semicolon and each newline or carriage return into a space:
  // "Collector\nroof,\r" becomes "Collector roof; ".
  EXPECT_EQ("Collector roof; ", Status::toCsvName("Collector\nroof,\r"));
  // The JSON forms keep the name as it is.
  app_->getTemperatureSensor(Z::T1)->setName("Collector, roof");
  // The key is spelled as Status writes it.
  EXPECT_EQ("Collector, roof", status().getJsonObject()["TempertaureSensors"][0]["name"].asString());
  EXPECT_EQ("Collector; roof[F]", fieldsOf(status().createCsvHeader()).at(2));
}

TEST_F(StatusTest, SnapshotKeysFollowMeteringPyranometerAndPumpSettings) {
  struct Case {
    SensorSettings::MeteringMode metering;
    SensorSettings::PyranometerMode pyranometers;
    bool pulseFlow, collectorPump, storagePump;
    unsigned temperatures, pressures, meters;
    std::vector<std::string> pyranometerNames;  // empty: the key is absent
    std::vector<std::string> pumpNames;         // empty: the key is absent
  };
  // Seven temperatures and one pressure sensor appear only under Grundfos pressure metering, and
  // two meters only under electricity metering. Pyranometers are listed only in the rows without
  // metering, so the PIN_3 row under electricity has none.
  const Case cases[] = {
      {SensorSettings::GRUNDFOS_PRESSURE, SensorSettings::PIN_3_AND_4, false, true, true, 7, 1, 0, {},
       {"Collector Pump", "Storage Pump"}},
      {SensorSettings::ELECTRICITY, SensorSettings::PIN_3, true, false, true, 6, 0, 2, {}, {"Storage Pump"}},
      {SensorSettings::NO_METERING, SensorSettings::PIN_3_AND_4, false, false, false, 6, 0, 0,
       {"Pyranometer on Pin 3", "Pyranometer on Pin 4"}, {}},
      {SensorSettings::NO_METERING, SensorSettings::PIN_4, false, true, false, 6, 0, 0, {"Pyranometer on Pin 4"},
       {"Collector Pump"}},
      {SensorSettings::NO_METERING, SensorSettings::NO_PYRANOMETER, true, false, false, 6, 0, 0, {}, {}},
  };
  // One status object for every case: a key of the case before must not
  // linger.
  for (const Case& row : cases) {
    // Folds both enum values into one number so that a failure names its row; for instance, values
    // 1 and 2 give 12.
    SCOPED_TRACE(static_cast<int>(row.metering) * 10 + static_cast<int>(row.pyranometers));
    sensorSettings()->setMeteringMode(row.metering);
    sensorSettings()->setPyranometerMode(row.pyranometers);
    sensorSettings()->setUsePulseFlowSensor(row.pulseFlow);
    advanced()->setUseVariableSpeedCollectorPump(row.collectorPump);
    advanced()->setUseVariableSpeedStoragePump(row.storagePump);
    Json::Value snapshot = status().getJsonObject();
    EXPECT_EQ(row.temperatures, snapshot["TempertaureSensors"].size());
    EXPECT_EQ(row.pulseFlow ? 2u : 1u, snapshot["FlowSensors"].size());
    EXPECT_EQ("GPM", snapshot["FlowSensors"][0]["units"].asString());
    EXPECT_EQ(row.pressures > 0, snapshot.isMember("PressureSensors"));
    // With an empty-array default, an absent key has size 0, so this line checks absence and count
    // at once.
    EXPECT_EQ(row.pressures, snapshot.get("PressureSensors", Json::arrayValue).size());
    EXPECT_EQ(row.meters > 0, snapshot.isMember("electricitySensors"));
    EXPECT_EQ(row.meters, snapshot.get("electricitySensors", Json::arrayValue).size());
    EXPECT_EQ(!row.pyranometerNames.empty(), snapshot.isMember("pyranometerSensors"));
    for (unsigned i = 0; i < row.pyranometerNames.size(); ++i) {
      EXPECT_EQ(row.pyranometerNames[i], snapshot["pyranometerSensors"][i]["name"].asString());
      EXPECT_EQ("W/m²", snapshot["pyranometerSensors"][i]["units"].asString());
    }
    EXPECT_EQ(!row.pumpNames.empty(), snapshot.isMember("Pumps"));
    for (unsigned i = 0; i < row.pumpNames.size(); ++i) {
      EXPECT_EQ(row.pumpNames[i], snapshot["Pumps"][i]["name"].asString());
    }
    EXPECT_EQ(3u, snapshot["Relays"].size());
    EXPECT_EQ(4u, snapshot["Thermostats"].size());
    EXPECT_EQ(2u, snapshot["Option"].size());
  }
}

TEST_F(StatusTest, StateDocumentCodeAndWordsAgreeWhenTheStatusChangesWithinTheSharedSnapshot) {
  app_->setOperationStatus(Z::DIFFERENTIAL_OPERATION);
  // Builds the shared snapshot while the status is still differential operation.
  app_->getFacade()->getSystemStatusHandler();
  app_->setOperationStatus(Z::HIGH_LIMIT);
  // The state document must take both its code and its message from the current status, not one of
  // them from the earlier snapshot.
  Json::Value state = app_->getFacade()->getStateDocumentHandler();
  EXPECT_EQ(Z::HIGH_LIMIT, state["status"]["code"].asInt());
  EXPECT_EQ(Z::getOperationStatusMessage(Z::HIGH_LIMIT), state["status"]["message"].asString());
}

TEST_F(StatusTest, SnapshotValues) {
  physical_.setTemperatureInF(Z::T1, 150);
  app_->getRelay(Z::RELAY2)->close();
  contacts_.setButtonS1Pressed(true);
  sensorSettings()->setMeteringMode(SensorSettings::ELECTRICITY);
  app_->getOverrideController()->enable();
  app_->setOperationStatus(Z::DIFFERENTIAL_OPERATION);
  Json::Value snapshot = status().getJsonObject();
  EXPECT_EQ(1, snapshot["System"].asInt());
  // The manual clock has not moved, so the time is still 14:42:00, with no zone in this field.
  EXPECT_EQ("2026/12/05 14:42:00", snapshot["Time"].asString());
  EXPECT_EQ("Solar differential operation ACTIVE", snapshot["statusMessage"].asString());
  EXPECT_EQ("T1", snapshot["TempertaureSensors"][0]["name"].asString());
  EXPECT_NEAR(150, snapshot["TempertaureSensors"][0]["value"].asDouble(), 0.1);
  EXPECT_EQ("OFF", snapshot["Relays"][0]["value"].asString());
  EXPECT_EQ("ON", snapshot["Relays"][1]["value"].asString());
  EXPECT_EQ("Main Electricity Meter", snapshot["electricitySensors"][0]["name"].asString());
  EXPECT_EQ("kW", snapshot["electricitySensors"][0]["units"].asString());
  EXPECT_EQ("Tank Electricity Meter", snapshot["electricitySensors"][1]["name"].asString());
  Json::Value button(Json::objectValue);
  button["name"] = "Button";
  button["value"] = "0";
  EXPECT_EQ(button, snapshot["Button"]);
  EXPECT_TRUE(snapshot["Override"].asBool());
  // The override was just enabled and the manual clock has not moved, so the full 3600 seconds
  // remain.
  EXPECT_EQ(3600, snapshot["overrideSecondsLeft"].asInt());
  EXPECT_EQ("5.20", snapshot["version"].asString());
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, snapshot["mac"].asString());
  // The text form is the snapshot as last built, four significant digits.
  std::string text = status().getAsJsonString();
  // With four significant digits, a reading close to 150 prints as 150.
  EXPECT_NE(std::string::npos, text.find("\"value\" : 150")) << text;
  Json::Value parsed;
  std::string errors;
  std::istringstream in(text);
  // The text must parse back to the same values as the snapshot.
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, &errors)) << errors;
  EXPECT_EQ(snapshot["Relays"], parsed["Relays"]);

  app_->getOverrideController()->disable();
  EXPECT_EQ(0, status().getJsonObject()["overrideSecondsLeft"].asInt());
}

TEST_F(StatusTest, NewFilesStartWithOneHeaderThenGetOneRowPerAppend) {
  // Both the local CSV file and the SD card file start missing in the sandbox.
  for (const char* name : {Status::fileNameCsv_, Status::fileNameSdCard_}) {
    ASSERT_FALSE(std::filesystem::exists(file(name)));
    // The first append to a missing file writes the header and then a row. The second adds only a
    // row, which makes three lines.
    EXPECT_EQ(0, status().appendToCsvFile(name));
    clock_.advance(std::chrono::minutes(10));
    EXPECT_EQ(0, status().appendToCsvFile(name));
    std::vector<std::string> written = lines(readWholeFile(file(name)));
    ASSERT_EQ(3u, written.size()) << name;
    EXPECT_EQ(DEFAULT_HEADER, written[0]);
    // Only the hour is fixed, because the second row was written ten minutes later.
    EXPECT_EQ(0u, written[1].find("2026/12/05 14:")) << written[1];
    EXPECT_EQ(39u, fieldsOf(written[2]).size());
    // Every append ends its row with a newline.
    EXPECT_EQ('\n', readWholeFile(file(name)).back());
  }
}

TEST_F(StatusTest, DeletedOrEmptyFileStartsAgainWithTheCurrentNames) {
  const std::string path = file(Status::fileNameCsv_);
  // The header is written only when the file is started, so renaming T1 afterwards leaves it
  // unchanged.
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  app_->getTemperatureSensor(Z::T1)->setName("Collector");
  // An existing file keeps the header it was started with.
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  EXPECT_EQ(DEFAULT_HEADER, lines(readWholeFile(path))[0]);

  // A removed file is started again, with a header built from the current names.
  std::filesystem::remove(path);
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  std::vector<std::string> restarted = lines(readWholeFile(path));
  ASSERT_EQ(2u, restarted.size());
  // Field 2 is the T1 column, after date-time and time zone.
  EXPECT_EQ("Collector[F]", fieldsOf(restarted[0]).at(2));

  // Cut off before its header was written.
  writeWholeFile(path, "");
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  restarted = lines(readWholeFile(path));
  ASSERT_EQ(2u, restarted.size());
  EXPECT_EQ("Collector[F]", fieldsOf(restarted[0]).at(2));
}

TEST_F(StatusTest, LineCutOffByAPowerCutIsCutAtStartUpAndNeverGluedOnto) {
  // A header and one whole row, each ending with a newline.
  const std::string whole = std::string(DEFAULT_HEADER) + "\n2026/12/05 14:20:00,UTC[+0000],70.9\n";
  const struct {
    const char* what;
    std::string content;
    std::string repaired;
  } cases[] = {
      {"torn row", whole + "2026/12/05 14:30:00,UTC[+0000],71.2", whole},
      {"torn header", std::string(DEFAULT_HEADER).substr(0, 700), ""},
      {"whole", whole, whole},
  };
  for (const auto& c : cases) {
    const std::string path = file(Status::fileNameSdCard_);
    writeWholeFile(path, c.content);
    testing::internal::CaptureStdout();
    // repairCsvFiles drops a last line that lacks its newline. A file holding only a torn header
    // becomes empty, and a whole file stays as it was.
    status().repairCsvFiles();
    // Discards what the repair prints.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.repaired, readWholeFile(path)) << c.what;
    // An append finds the file ending with a whole line whatever happened.
    writeWholeFile(path, c.content);
    ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameSdCard_)) << c.what;
    std::vector<std::string> written = lines(readWholeFile(path));
    // After an emptied file the append writes a fresh header and the row, two lines. Otherwise it
    // writes header, old row and new row, three lines.
    ASSERT_EQ(c.repaired.empty() ? 2u : 3u, written.size()) << c.what;
    // The clock has not moved, so the new row starts at 14:42:00.
    EXPECT_EQ(0u, written.back().find("2026/12/05 14:42:00,")) << c.what;
    EXPECT_EQ(39u, fieldsOf(written.back()).size()) << c.what;
  }
}

TEST_F(StatusTest, ShortAppendIsCutBackAndReportedAsAStorageFault) {
  const std::string path = file(Status::fileNameCsv_);
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  const std::string before = readWholeFile(path);
  // A medium that takes only a few more bytes: the row is written in part.
  struct rlimit saved {};
  // The file-size limit is set to ten bytes past the current length, so the next row is written
  // only in part.
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit full = saved;
  full.rlim_cur = before.size() + 10;
  // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
  // process.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &full));
  testing::internal::CaptureStderr();
  int first = status().appendToCsvFile(Status::fileNameCsv_);
  int second = status().appendToCsvFile(Status::fileNameCsv_);
  // The storageFault key appears in the snapshot while the fault lasts.
  bool faultShown = status().getJsonObject().isMember("storageFault");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  std::string errors = testing::internal::GetCapturedStderr();

  // Both failed appends return -1, and the second one prints no further report.
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, second);
  EXPECT_TRUE(faultShown);
  EXPECT_FALSE(status().getJsonObject().isMember("storageFault"));
  // Once when it starts, once when it ends.
  ASSERT_EQ(2u, lines(errors).size()) << errors;
  EXPECT_EQ(0u, errors.find("storage fault: cannot write " + path)) << errors;
  EXPECT_NE(std::string::npos, errors.find("storage fault over")) << errors;
  // Nothing of the failed rows is left: the old rows, then the new one.
  std::string after = readWholeFile(path);
  // The partly written bytes are gone: the file is the earlier content followed by exactly one
  // whole row.
  ASSERT_EQ(0u, after.find(before));
  std::vector<std::string> added = lines(after.substr(before.size()));
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ(39u, fieldsOf(added[0]).size());
}

TEST_F(StatusTest, FailedAppendReturnsMinusOneAndIsReportedOnceUntilItRecovers) {
  const std::string card = file("/media");
  // Removing the sandbox media directory leaves the SD card path unreachable.
  std::filesystem::remove_all(card);  // no card
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, status().appendToCsvFile(Status::fileNameSdCard_));
    // The other file is not held up by it.
    EXPECT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  }
  std::string errors = testing::internal::GetCapturedStderr();
  // Three failures give one report, which names the SD card file.
  EXPECT_EQ(1u, lines(errors).size()) << errors;
  EXPECT_NE(std::string::npos, errors.find(file(Status::fileNameSdCard_))) << errors;

  // Recreating the directory lets the next append succeed and report the recovery once.
  std::filesystem::create_directories(card);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, status().appendToCsvFile(Status::fileNameSdCard_));
  EXPECT_EQ(0, status().appendToCsvFile(Status::fileNameSdCard_));
  errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, lines(errors).size()) << errors;
  EXPECT_NE(std::string::npos, errors.find("written again")) << errors;
  // The SD card file holds a header and two rows. The CSV file holds a header and the three rows
  // from the loop, four lines.
  EXPECT_EQ(3u, lines(readWholeFile(file(Status::fileNameSdCard_))).size());
  EXPECT_EQ(4u, lines(readWholeFile(file(Status::fileNameCsv_))).size());
}

TEST_F(StatusTest, JsonFileGetsTheLastSnapshotPerAppend) {
  // appendToJsonFile writes the snapshot last built by getJsonObject, so each append is preceded
  // by a fresh build.
  status().getJsonObject();
  ASSERT_EQ(0, status().appendToJsonFile());
  app_->getRelay(Z::RELAY3)->close();
  status().getJsonObject();
  ASSERT_EQ(0, status().appendToJsonFile());
  std::string written = readWholeFile(file(Status::fileNameJson_));
  // Snapshots are written one after another. The first ends at its closing brace, and the second
  // starts after the newline that follows.
  size_t second = written.find("}\n{");
  ASSERT_NE(std::string::npos, second) << written;
  Json::Value first;
  Json::Value last;
  std::istringstream firstText(written.substr(0, second + 1));
  std::istringstream lastText(written.substr(second + 2));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), firstText, &first, nullptr));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), lastText, &last, nullptr));
  // Relay 3 is index 2: OFF in the first snapshot and ON after it was closed.
  EXPECT_EQ("OFF", first["Relays"][2]["value"].asString());
  EXPECT_EQ("ON", last["Relays"][2]["value"].asString());
}

// A press of S1 copies the data log while the log thread may be appending to
// it: the copy runs under the lock the appends take.
class LockCheckingActions : public SimSystemActions {
 public:
  explicit LockCheckingActions(std::mutex* csvFiles) : csvFiles_(csvFiles) {}
  // Checks the lock from another thread, because calling try_lock on a std::mutex the calling
  // thread already owns is undefined behavior.
  int copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) override {
    std::thread other([this] {
      heldDuringCopy_ = !csvFiles_->try_lock();
      if (!heldDuringCopy_) {
        csvFiles_->unlock();
      }
    });
    other.join();
    return SimSystemActions::copyToRemovableMedia(sourcePath, targetPath);
  }
  // Set during each copy: true when the other thread could not take the lock.
  bool heldDuringCopy_ = false;

 private:
  std::mutex* csvFiles_;
};

TEST_F(StatusTest, ButtonCopyHoldsTheCsvFileLock) {
  // A log file must exist before there is anything to copy.
  ASSERT_EQ(0, status().appendToCsvFile(Status::fileNameCsv_));
  LockCheckingActions actions(&status().getCsvFileMutex());
  BlackLib::setSystemActions(&actions);
  contacts_.setButtonS1Pressed(true);
  SensorThread sensorThread;
  // checkButton sees S1 pressed and starts the copy, and waitForCopy returns only once the copy is
  // done, so the flag is final before it is read.
  sensorThread.checkButton();
  sensorThread.waitForCopy();
  // Puts the fixture's actions back before the local actions object goes out of scope.
  BlackLib::setSystemActions(&actions_);
  ASSERT_EQ(1u, actions.getCopies().size());
  EXPECT_TRUE(actions.heldDuringCopy_);
  // The copy must match the log byte for byte.
  EXPECT_EQ(readWholeFile(file(Status::fileNameCsv_)), readWholeFile(actions.getCopies()[0].second));
}

}  // namespace
