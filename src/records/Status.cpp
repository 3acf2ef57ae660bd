/*
 * Builds the controller's outward state from the application object at the moment of each call: a
 * JSON snapshot whose keys follow the settings, a fixed 14-field display row, and CSV header and
 * data rows whose columns are the same whatever is fitted. The last JSON snapshot and CSV header
 * are cached under mutex_, so getAsJsonString, appendToJsonFile and writeCsvHeader serve whatever
 * getJsonObject or createCsvHeader last built and must follow them. The CSV logs are written
 * through raw descriptors under csvFileMutex_: each append first cuts a torn last line, writes a
 * header into an empty file, fsyncs the row and cuts the file back on failure.
 */
#include "src/records/Status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "hal/BlackGPIO.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/control/Alarms.h"
#include "src/control/Option.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "src/network/Network.h"
#include "src/network/NetworkInterface.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"
#include "utils/StorageFaults.h"
#include "utils/Time.h"

// The CSV, card and JSON paths used here pass through BlackLib::systemPath before every open.
const char* const Status::fileNameCsv_ = "/var/www/data/status2.csv";
const char* const Status::fileNameBaseUsb_ = "/media/status2_";
const char* const Status::fileNameSdCard_ = "/media/status2.csv";
const char* const Status::fileNameJson_ = "/var/www/data/status2.json";

namespace {

// T1..T7 in the CSV and display rows; the JSON snapshot shows the seventh only under pressure
// metering.
const int NUMBER_OF_TEMPERATURES = 7;
// Four thermostats in every form; the JSON, the header and the data row all use this count.
const int NUMBER_OF_THERMOSTATS = 4;

// The {"name", "value"} element every JSON array of the snapshot is made of.
Json::Value namedValue(const std::string& name, const Json::Value& value) {
  Json::Value element(Json::objectValue);
  element["name"] = name;
  element["value"] = value;
  return element;
}

// The same element with a "units" key, e.g. {"name": ..., "value": 3.2, "units": "GPM"}.
Json::Value namedValue(const std::string& name, const Json::Value& value, const std::string& units) {
  Json::Value element = namedValue(name, value);
  element["units"] = units;
  return element;
}

// The CSV row's fields, each ended by "," but the last.
class CsvRow {
 public:
  // Adds the field as given, with no escaping: names go through name(), which makes them CSV-safe
  // first.
  void text(const std::string& value) { row_ += value + ","; }
  void name(const std::string& value) { text(Status::toCsvName(value)); }
  void real(double value) {
    char field[64];
    // "%f" gives six decimals, e.g. 72.5 becomes "72.500000"; snprintf keeps the text within the
    // buffer.
    std::snprintf(field, sizeof field, "%f", value);
    text(field);
  }
  void integer(int value) { text(std::to_string(value)); }
  // Drops the separator the last field left: fields 1 and 2 give "1,2," and then "1,2". A row with
  // no fields stays "".
  std::string finish() {
    if (!row_.empty()) {
      row_.pop_back();
    }
    return row_;
  }

 private:
  std::string row_;
};

// The temperature sensor a metering setting names; null for a number that
// names none (the settings do not restrict it).
TemperatureSensor* meteringTemperatureSensor(int number) {
  // A setting number outside the fitted sensors gives null, e.g. 7 with seven sensors (0..6), and
  // the row then holds an empty name field.
  if (number < 0 || number >= application->getNumberOfTemperatureSensors()) {
    return nullptr;
  }
  return application->getTemperatureSensor(number);
}

// Null becomes "", so the column is still written and the later columns do not shift.
std::string sensorName(const TemperatureSensor* sensor) { return sensor == nullptr ? "" : sensor->getName(); }

// Maps the energy flow sensor type chosen in the settings to the flow sensor object, whose name
// heads the row's flow average.
FlowSensor* energyFlowSensor() {
  SensorSettings::EnergyFlowSensorType type = application->getSettings()->getSensorSettings()->getEnergyFlowSensorType();
  return application->getFlowSensor(Zephyrix::getFlowSensorTypeFromSettings(type));
}

// Writes all of content at the file's current position (appending when the
// file was opened so); "" or the reason for the failure.
std::string writeAll(int descriptor, const std::string& content) {
  // write may take fewer bytes than asked, so the loop resumes at the offset written so far; EINTR
  // is retried. On another error some bytes may already be in the file, and appendRowLocked cuts
  // them back.
  size_t written = 0;
  while (written < content.size()) {
    ssize_t result = ::write(descriptor, content.data() + written, content.size() - written);
    if (result < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::strerror(errno);
    }
    written += static_cast<size_t>(result);
  }
  return "";
}

// Writes content and flushes it to the medium, then closes the file; "" or
// the reason for the failure.
std::string writeAndClose(int descriptor, const std::string& content) {
  // fsync runs only after a whole write; close runs in every case, and the first error met is the
  // one returned.
  std::string error = writeAll(descriptor, content);
  if (error.empty() && ::fsync(descriptor) != 0) {
    error = std::strerror(errno);
  }
  if (::close(descriptor) != 0 && error.empty()) {
    error = std::strerror(errno);
  }
  return error;
}

}  // namespace

// E.g. "Tank, top" becomes "Tank; top"; the name keeps its length.
std::string Status::toCsvName(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    if (c == ',') {
      c = ';';
    } else if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return safe;
}

// The whole object is built without the lock and stored under it only at the end, so slow sensor
// reads never hold up getAsJsonString.
Json::Value Status::getJsonObject() {
  Settings* settings = application->getSettings();
  SensorSettings* sensorSettings = settings->getSensorSettings();
  AdvancedSystemSettings* advanced = settings->getOperationSettings()->getAdvancedSystemSettings();
  SensorSettings::MeteringMode meteringMode = sensorSettings->getMeteringMode();

  Json::Value status(Json::objectValue);
  status["System"] = static_cast<int>(settings->getSystemSettings()->getSystemType());
  Time now;
  status["Time"] = now.getAsString(false);
  // The zone the time is in ("PDT[-0700]"), so that a page can say since
  // when in the controller's own clock.
  status["TimeZone"] = now.getTimeZone();
  status["statusMessage"] = application->getOperationStatusMessage();
  // Only while a kept file cannot be written: what is shown may not survive
  // a restart.
  std::string storageFault = StorageFaults::describe();
  if (!storageFault.empty()) {
    status["storageFault"] = storageFault;
  }
  status["Alarms"] = application->getAlarms()->getJsonObject();

  // The key's spelling is what the clients read.
  Json::Value& temperatures = status["TempertaureSensors"];
  // Six temperatures (T1..T6) unless the metering mode is GRUNDFOS_PRESSURE, which adds T7.
  int shownTemperatures = meteringMode == SensorSettings::GRUNDFOS_PRESSURE ? NUMBER_OF_TEMPERATURES : 6;
  for (int i = 0; i < shownTemperatures; ++i) {
    TemperatureSensor* sensor = application->getTemperatureSensor(i);
    temperatures.append(namedValue(sensor->getName(), sensor->getValue()));
  }

  Json::Value& flows = status["FlowSensors"];
  FlowSensor* vfs = application->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR);
  // The VFS flow is always listed; the pulse flow only when the settings use it.
  flows.append(namedValue(vfs->getName(), vfs->getValue(), "GPM"));
  if (sensorSettings->isUsePulseFlowSensor()) {
    FlowSensor* pulse = application->getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR);
    flows.append(namedValue(pulse->getName(), pulse->getValue(), "GPM"));
  }

  // Exactly one sensor group per metering mode: the pressure sensor, both electricity meters, or
  // otherwise the pyranometers on the pins the pyranometer mode names (both for PIN_3_AND_4, none
  // for any other mode, so the key is then absent).
  if (meteringMode == SensorSettings::GRUNDFOS_PRESSURE) {
    GrundfosPressure* pressure = application->getPressureSensor();
    status["PressureSensors"].append(namedValue(pressure->getName(), pressure->getValue(), "PSI"));
  } else if (meteringMode == SensorSettings::ELECTRICITY) {
    for (ElectricityMeter* meter : std::initializer_list<ElectricityMeter*>{application->getMainElectrictyMeter(),
                                                                          application->getTankElectrictyMeter()}) {
      status["electricitySensors"].append(namedValue(meter->getName(), meter->getValue(), meter->getUnitsAsString()));
    }
  } else {
    SensorSettings::PyranometerMode pyranometerMode = sensorSettings->getPyranometerMode();
    bool pin3 = pyranometerMode == SensorSettings::PIN_3 || pyranometerMode == SensorSettings::PIN_3_AND_4;
    bool pin4 = pyranometerMode == SensorSettings::PIN_4 || pyranometerMode == SensorSettings::PIN_3_AND_4;
    if (pin3) {
      Pyranometer* pyranometer = application->getPyranometerPin3();
      status["pyranometerSensors"].append(
          namedValue(pyranometer->getName(), pyranometer->getValue(), pyranometer->getUnitsAsString()));
    }
    if (pin4) {
      Pyranometer* pyranometer = application->getPyranometerPin4();
      status["pyranometerSensors"].append(
          namedValue(pyranometer->getName(), pyranometer->getValue(), pyranometer->getUnitsAsString()));
    }
  }

  Json::Value& relays = status["Relays"];
  for (int i = 0; i < application->getNumberOfRelays(); ++i) {
    Relay* relay = application->getRelay(i);
    relays.append(namedValue(relay->getName(), relay->getValueAsString()));
  }

  // "Pumps" appears only when at least one variable-speed pump is in use, with one element for
  // each.
  if (advanced->isUseVariableSpeedCollectorPump()) {
    VariableSpeedPump* pump = application->getPump(Zephyrix::COLLECTOR_PUMP);
    status["Pumps"].append(namedValue(pump->getName(), pump->getPercentSpeed()));
  }
  if (advanced->isUseVariableSpeedStoragePump()) {
    VariableSpeedPump* pump = application->getPump(Zephyrix::STORAGE_PUMP);
    status["Pumps"].append(namedValue(pump->getName(), pump->getPercentSpeed()));
  }

  Json::Value& thermostats = status["Thermostats"];
  for (int i = 0; i < NUMBER_OF_THERMOSTATS; ++i) {
    Thermostat* thermostat = application->getThermostat(i);
    thermostats.append(namedValue(thermostat->getName(), thermostat->getValueAsString()));
  }

  Json::Value& options = status["Option"];
  for (Option* option : {application->getZcomOption(), application->getOption2()}) {
    options.append(namedValue(option->getName(), option->getValue()));
  }

  status["Button"] = namedValue("Button", application->getButtonGpio()->getValue());
  OverrideController* overrideController = application->getOverrideController();
  bool overrideOn = overrideController->isEnabled();
  status["Override"] = overrideOn;
  // The web pages count the running override down from this.
  time_t secondsLeft = overrideOn ? overrideController->getOverrideEndTime() - Time().getEpochTime() : 0;
  status["overrideSecondsLeft"] = static_cast<Json::Int64>(secondsLeft > 0 ? secondsLeft : 0);
  status["version"] = Zephyrix::VERSION;
  status["mac"] = application->getNetwork()->getEthernetNetworkInterface()->getMacAddress();

  // Held only to store the cached copy read by getAsJsonString and appendToJsonFile.
  std::lock_guard<std::mutex> lock(mutex_);
  jsonObject_ = status;
  return status;
}

std::string Status::getAsJsonString() {
  Json::StreamWriterBuilder builder;
  builder["precision"] = 4;
  // The lock covers the serialisation, so a concurrent getJsonObject cannot replace the object
  // while it is being written out.
  std::lock_guard<std::mutex> lock(mutex_);
  return Json::writeString(builder, jsonObject_);
}

// Reads every sensor and both pumps whatever the settings fit, so the field count is fixed.
std::string Status::getAsDisplayCsv() {
  CsvRow row;
  for (int i = 0; i < NUMBER_OF_TEMPERATURES; ++i) {
    row.real(application->getTemperatureSensor(i)->getTemperature(false));
  }
  row.real(application->getGrundfosFlow()->getFlowRateInGallonsPerMinute(false));
  row.real(application->getPressureSensor()->getPressure());
  row.real(application->getPulseFlow()->getFlowRateInGallonsPerMinute(false));
  row.real(application->getPump(Zephyrix::COLLECTOR_PUMP)->getPercentSpeed());
  row.real(application->getPump(Zephyrix::STORAGE_PUMP)->getPercentSpeed());
  row.integer(application->getOverrideController()->isEnabled() ? 1 : 0);
  row.integer(application->getOperationStatus());
  std::string form = row.finish();
  std::lock_guard<std::mutex> lock(mutex_);
  displayCsv_ = form;
  return form;
}

// Column order must match getCsvDataRow field for field; a column added or moved here needs the
// same change there.
std::string Status::createCsvHeader() {
  std::string header = "Date [YYYY/MM/DD HH:MM:SS,Timezone,";
  // Names are made CSV-safe; the suffix carries the unit and the separator.
  auto column = [&header](const std::string& name, const char* suffix) { header += toCsvName(name) + suffix; };
  for (int i = 0; i < NUMBER_OF_TEMPERATURES; ++i) {
    column(application->getTemperatureSensor(i)->getName(), "[F],");
  }
  column(application->getGrundfosFlow()->getName(), "[gal/min],");
  column(application->getGrundfosPressure()->getName(), "[psi],");
  column(application->getPulseFlow()->getName(), "[gal/min],");
  // These fixed columns line up with the data row's glycol through instant-power fields.
  header +=
      "Glycol[%],Density[lb/ft^3],Sp. Heat[BTU/F/lb],Hot Sensor Name,Hot Avg[F],Cold Sensor Name,Cold Avg[F],"
      "Flow Sensor Name,Flow Avg[gal/min],Avg. Power[kBTU/hr],Energy [BTU],Inst. Power[kBTU/hr],";
  for (int i = 0; i < application->getNumberOfRelays(); ++i) {
    column(application->getRelay(i)->getName(), "[ON/OFF],");
  }
  column(application->getPump(Zephyrix::COLLECTOR_PUMP)->getName(), "[%],");
  column(application->getPump(Zephyrix::STORAGE_PUMP)->getName(), "[%],");
  for (int i = 0; i < NUMBER_OF_THERMOSTATS; ++i) {
    column(application->getThermostat(i)->getName(), "[ON/OFF],");
  }
  column(application->getZcomOption()->getName(), ",");
  column(application->getOption2()->getName(), ",");
  column(application->getMainElectrictyMeter()->getName(), "[kW],");
  column(application->getTankElectrictyMeter()->getName(), "[kW],");
  column(application->getPyranometerPin3()->getName(), "W/m^2,");
  // The last column has no trailing separator, so the header ends without a comma.
  column(application->getPyranometerPin4()->getName(), "W/m^2");

  std::lock_guard<std::mutex> lock(mutex_);
  csvHeader_ = header;
  return header;
}

// The header last built by createCsvHeader; "" until it has run.
std::string Status::getCsvHeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  return csvHeader_;
}

// Not locked: each value is read at the moment of the call, and the row is built anew every time.
std::string Status::getCsvDataRow() {
  Settings* settings = application->getSettings();
  SensorSettings* sensorSettings = settings->getSensorSettings();
  Energy* energy = application->getEnergy();
  Time now;
  CsvRow row;
  // The time text is added as is, the time zone name through toCsvName.
  row.text(now.getAsString(false));
  row.name(now.getTimeZone());
  for (int i = 0; i < NUMBER_OF_TEMPERATURES; ++i) {
    row.real(application->getTemperatureSensor(i)->getTemperature(false));
  }
  row.real(application->getGrundfosFlow()->getFlowRateInGallonsPerMinute(false));
  row.real(application->getGrundfosPressure()->getPressure());
  row.real(application->getPulseFlow()->getFlowRateInGallonsPerMinute(false));
  row.integer(settings->getOperationSettings()->getSolarRelaySettings()->getGlycolConcentration());
  row.real(energy->calculateDensityInLbsPerCubicFoot());
  row.real(energy->calculateSpecificHeatInBtuPerLbPerDegF());
  // The hot and cold sensor names come from setting numbers; one naming no fitted sensor gives an
  // empty field.
  row.name(sensorName(meteringTemperatureSensor(sensorSettings->getHotEnergyTemperatureSensorNumber())));
  row.real(energy->getLastIntervalAverageHotTemperatureInF());
  row.name(sensorName(meteringTemperatureSensor(sensorSettings->getColdEnergyTemperatureSensorNumber())));
  row.real(energy->getLastIntervalAverageColdTemperatureInF());
  row.name(energyFlowSensor()->getName());
  row.real(energy->getLastIntervalAverageFlowInGalPerMin());
  // An interval of no length has no average power: 0, never inf or nan,
  // which a CSV reader cannot take.
  row.real(Energy::convertPowerInBtuPerMinToKBtuPerHour(energy->getLastIntervalPowerInBtuPerMin()));
  row.real(energy->getLastIntervalEnergyInBtu());
  // Power of the interval still running, beside the last completed interval's average and energy
  // above.
  row.real(Energy::convertPowerInBtuPerMinToKBtuPerHour(energy->getIntervalPowerInBtuPerMin()));
  for (int i = 0; i < application->getNumberOfRelays(); ++i) {
    row.text(application->getRelay(i)->getValueAsString());
  }
  row.real(application->getPump(Zephyrix::COLLECTOR_PUMP)->getPercentSpeed());
  row.real(application->getPump(Zephyrix::STORAGE_PUMP)->getPercentSpeed());
  for (int i = 0; i < NUMBER_OF_THERMOSTATS; ++i) {
    row.text(application->getThermostat(i)->getValueAsString());
  }
  row.text(application->getZcomOption()->getValueAsString());
  row.text(application->getOption2()->getValueAsString());
  row.real(application->getMainElectrictyMeter()->getPower());
  row.real(application->getTankElectrictyMeter()->getPower());
  row.real(application->getPyranometerPin3()->getIrradiance());
  row.real(application->getPyranometerPin4()->getIrradiance());
  return row.finish();
}

// Writes the cached header, so createCsvHeader must have run first; the file is replaced, not
// appended to.
int Status::writeCsvHeader(std::string fileName) {
  std::string path = BlackLib::systemPath(fileName);
  std::lock_guard<std::mutex> lock(csvFileMutex_);
  std::string error = writeCsvHeaderLocked(path);
  if (!error.empty()) {
    std::cerr << "status: cannot write the header of " << path << ": " << error << std::endl;
    return -1;
  }
  return 0;
}

std::string Status::writeCsvHeaderLocked(const std::string& path) {
  // O_TRUNC throws away any earlier content: the header starts the file anew.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return std::strerror(errno);
  }
  return writeAndClose(descriptor, getCsvHeader() + "\n");
}

// The row is built first, so the file lock is held only for the disk work.
int Status::appendToCsvFile(std::string fileName) {
  // Read before the file is locked: the sensor reads take a while, and a
  // copy of the file should not wait for them.
  std::string row = getCsvDataRow() + "\n";
  std::string path = BlackLib::systemPath(fileName);
  std::lock_guard<std::mutex> lock(csvFileMutex_);
  std::string error = appendRowLocked(path, row);
  // The card's outcome is reported only on a change of state; every other path goes to
  // StorageFaults, which the JSON snapshot shows as storageFault.
  if (fileName == fileNameSdCard_) {
    reportCardOutcomeLocked(path, error);
  } else {
    StorageFaults::record(path, error);
  }
  return error.empty() ? 0 : -1;
}

// Runs over the web-side and card logs; a file that is missing or cannot be opened is skipped
// without a message. The file lock keeps a copy or append from running alongside.
int Status::repairCsvFiles() {
  int cut = 0;
  std::lock_guard<std::mutex> lock(csvFileMutex_);
  for (const char* fileName : {fileNameCsv_, fileNameSdCard_}) {
    std::string path = BlackLib::systemPath(fileName);
    int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
      continue;
    }
    off_t before = -1;
    off_t after = -1;
    std::string error = cutTornLastLine(descriptor, &before, &after);
    ::close(descriptor);
    if (!error.empty()) {
      std::cerr << "status: cannot repair " << path << ": " << error << std::endl;
    } else if (after < before) {
      std::cout << "status: cut a torn last line of " << path << " (" << (before - after) << " bytes)" << std::endl;
      ++cut;
    }
  }
  return cut;
}

std::string Status::cutTornLastLine(int descriptor, off_t* sizeBefore, off_t* sizeAfter) {
  struct stat file {};
  if (::fstat(descriptor, &file) != 0) {
    return std::strerror(errno);
  }
  *sizeBefore = file.st_size;
  *sizeAfter = file.st_size;
  // An empty file, or one whose last byte is a line end, is whole and left as it is.
  char last = '\n';
  if (file.st_size == 0 || (::pread(descriptor, &last, 1, file.st_size - 1) == 1 && last == '\n')) {
    return "";
  }
  // Back to just after the line end before the torn line, block by block.
  off_t keep = file.st_size - 1;
  char block[512];
  while (keep > 0) {
    off_t length = std::min<off_t>(static_cast<off_t>(sizeof block), keep);
    // A short read is treated as a failure, and nothing is cut.
    if (::pread(descriptor, block, static_cast<size_t>(length), keep - length) != length) {
      return std::string("cannot read back: ") + std::strerror(errno);
    }
    const void* newline = ::memrchr(block, '\n', static_cast<size_t>(length));
    if (newline != nullptr) {
      keep = keep - length + (static_cast<const char*>(newline) - block) + 1;
      break;
    }
    // No line end in this block: step back a whole block. If none is found at all, keep reaches 0
    // and the file is emptied.
    keep -= length;
  }
  if (::ftruncate(descriptor, keep) != 0) {
    return std::strerror(errno);
  }
  *sizeAfter = keep;
  return "";
}

// ENOENT means the file is new; it then skips the cut and is started with a header.
std::string Status::appendRowLocked(const std::string& path, const std::string& row) {
  int writer = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (writer < 0 && errno != ENOENT) {
    // A file that exists but cannot be opened is not started anew: that
    // would throw its rows away.
    return std::strerror(errno);
  }
  off_t size = 0;
  if (writer >= 0) {
    // A line left without its end (a failed cut-back) would swallow the new
    // row's start: the file ends with a whole line before anything is added.
    off_t ignored = 0;
    // The size after the cut is where the new row starts, and the point the file is cut back to if
    // the append fails.
    std::string error = cutTornLastLine(writer, &ignored, &size);
    if (!error.empty()) {
      ::close(writer);
      return error;
    }
  }
  // The header is rebuilt with the current names and written with truncation. The file is then
  // reopened for appending, and its size (the header's length) becomes the point to cut back to.
  if (size == 0) {
    // New, or cut off before its header was whole.
    if (writer >= 0) {
      ::close(writer);
    }
    createCsvHeader();
    std::string error = writeCsvHeaderLocked(path);
    if (!error.empty()) {
      return error;
    }
    writer = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    struct stat file {};
    if (writer < 0 || ::fstat(writer, &file) != 0) {
      std::string failure = std::strerror(errno);
      if (writer >= 0) ::close(writer);
      return failure;
    }
    size = file.st_size;
  }
  // O_APPEND puts the row at the end; fsync makes it durable before success is reported.
  std::string error = writeAll(writer, row);
  if (error.empty() && ::fsync(writer) != 0) {
    error = std::strerror(errno);
  }
  // On failure the file is cut back to its size before the row, which keeps the header and every
  // earlier row.
  if (!error.empty() && ::ftruncate(writer, size) != 0) {
    // The start-up's repair cuts what is left of the row.
    error += std::string("; cannot cut the partial row: ") + std::strerror(errno);
  }
  if (::close(writer) != 0 && error.empty()) {
    error = std::strerror(errno);
  }
  return error;
}

void Status::reportCardOutcomeLocked(const std::string& path, const std::string& error) {
  // operator[] adds a new path as false, so the first success is silent and the first failure is
  // reported.
  bool& failing = failingCards_[path];
  if (!error.empty() && !failing) {
    // Once per failure, not for every row: an unmounted card fails every
    // ten minutes.
    std::cerr << "status: cannot append to " << path << ": " << error << "; rows are lost until it can be written"
              << std::endl;
  } else if (error.empty() && failing) {
    std::cerr << "status: " << path << " is written again" << std::endl;
  }
  // Only the changes are reported: from written to failing, and from failing back to written.
  failing = !error.empty();
}

// Serialises the last snapshot under mutex_, with three-space indentation, and writes outside the
// lock. Each snapshot is followed by a line end, so the file is a series of JSON documents, not
// one array.
int Status::appendToJsonFile() {
  std::string content;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    content = Json::writeString(builder, jsonObject_);
  }
  std::string path = BlackLib::systemPath(fileNameJson_);
  std::ofstream out(path, std::ios::app);
  out << content << "\n";
  out.close();
  // Checked after close, so a failure to open, write or flush all show as -1.
  if (!out) {
    std::cerr << "status: cannot append to " << path << std::endl;
    return -1;
  }
  return 0;
}
