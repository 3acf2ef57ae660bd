/*
 * Meters the heat a solar loop delivers and keeps its history. Power comes from the hot and cold
 * temperatures, the flow, and fluid properties fitted for water or a propylene glycol mix.
 * accumulateEnergy integrates that power over the seconds since the last call into the open
 * interval and checkpoints the interval to a small file; closing an interval adds its energy to
 * the daily, monthly and lifetime totals and rewrites the energy file. mutex_ guards the totals,
 * meteringMutex_ serialises sensor reads with interval closes, and fileMutex_ serialises file
 * writes; init loads the file and then recovers the checkpoint.
 */
#include "src/records/Energy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "utils/AtomicFile.h"
#include "utils/StorageFaults.h"

// Fractions indexed by hour 0..23 in getUpcomingLoadInGallons.
const float Energy::ASHRAE_LOAD_PROFILE[24] = {
    0.0085f, 0.0085f, 0.0085f, 0.0085f, 0.0085f,  // 0 - 4
    0.01f,                                        // 5
    0.075f,  0.075f,                              // 6 - 7
    0.065f,  0.065f,  0.065f,                     // 8 - 10
    0.046f,  0.046f,                              // 11 - 12
    0.037f,  0.037f,  0.037f,  0.037f,            // 13 - 16
    0.063f,  0.063f,  0.063f,  0.063f,            // 17 - 20
    0.051f,  0.051f,                              // 21 - 22
    0.0085f                                       // 23
};
const float Energy::GALLONS_PER_CUBIC_FOOT = 7.48052f;
const char* const Energy::saveFileName_ = "/var/lib/zephyrix/energy.json";
const char* const Energy::checkpointFileName_ = "/var/lib/zephyrix/energy-interval.json";

namespace {

// Propylene glycol mixes, each band valid from its concentration up to the
// next band's; fits of density (lb/ft3) and specific heat (BTU/lb/F) over the
// loop temperature in F.
struct GlycolMix {
  float fromPercent;
  double densitySquare;
  double densityLinear;
  double densityConstant;
  double specificHeatLinear;
  double specificHeatConstant;
};

const GlycolMix GLYCOL_MIXES[] = {
    {0, -4.628e-5, -0.009105, 65.74, 0.0003796, 0.8784},  // below 35 %
    {35, -4.5e-5, -0.0111, 66.55, 0.0004992, 0.8259},     // 35 % up to 45 %
    {45, -4.274e-5, -0.01332, 67.28, 0.0006, 0.77},       // 45 % up to 55 %
    {55, -4.132e-5, -0.01523, 67.91, 0.00071, 0.7054},    // 55 % up to 65 %
    {65, -3.868e-5, -0.01743, 68.47, 0.0008233, 0.633},   // 65 % and more
};

// Only for a concentration above 0; 0 and below is plain water.
const GlycolMix& glycolMixFor(float glycolPercent) {
  // Starts at the first band and keeps the last band whose fromPercent is reached, relying on
  // ascending order: 50 % picks the 45 band, exactly 35 % the 35 band, 80 % the 65 band, and 10 %
  // stays in the first.
  const GlycolMix* mix = &GLYCOL_MIXES[0];
  for (const GlycolMix& candidate : GLYCOL_MIXES) {
    if (glycolPercent >= candidate.fromPercent) {
      mix = &candidate;
    }
  }
  return *mix;
}

// The newest `positions` entries, oldest first, as a chart series; the
// positions without an entry hold "" so the series always has the same length.
template <typename Label>
void fillChartSeries(Json::Value& chart, const std::vector<TimeSeriesData<float>>& entries, unsigned positions,
                     Label label) {
  // With 40 entries and 31 positions, count is 31 and first is 9, so the oldest nine drop out;
  // with 3 entries and 5 positions, indexes 0..2 hold data and 3..4 hold "".
  size_t count = std::min<size_t>(entries.size(), positions);
  size_t first = entries.size() - count;
  // operator[] creates series, data and intervals on first use, so chart may start as a null
  // value.
  Json::Value& data = chart["series"][0]["data"];
  Json::Value& intervals = chart["intervals"];
  for (Json::ArrayIndex i = 0; i < positions; ++i) {
    if (i < count) {
      data[i] = entries[first + i].getData();
      intervals[i] = label(entries[first + i].getTimeStamp());
    } else {
      data[i] = "";
      intervals[i] = "";
    }
  }
}

Json::Value seriesAsJson(const std::vector<TimeSeriesData<float>>& entries) {
  Json::Value array(Json::arrayValue);
  for (const TimeSeriesData<float>& entry : entries) {
    array.append(entry.getAsJsonObject());
  }
  return array;
}

// Loads the entries of one array of the energy file; an entry whose time or
// data does not load is left out (TimeSeriesData says why).
std::vector<TimeSeriesData<float>> seriesFromJson(const Json::Value& array) {
  std::vector<TimeSeriesData<float>> entries;
  for (const Json::Value& element : array) {
    TimeSeriesData<float> entry;
    if (entry.loadFromJsonObject(element) == 0) {
      entries.push_back(entry);
    }
  }
  return entries;
}

}  // namespace

// Order matters here: loadFromFile sets the history and closedIntervals_ first, and
// recoverCheckpoint then compares the checkpoint against that count. The accumulation clock starts
// now, so the first accumulateEnergy measures from startup and not from a stale or zero time.
int Energy::init() {
  loadFromFile();
  Time now;
  std::ostringstream log;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastAccumulationTime_ = now.getEpochTime();
    log << "now.getEpochTime()=" << now.getEpochTime() << "\n";
    int today = now.getEpochDayLocal();
    // Today's running total resumes from the newest daily entry only when that entry falls on the
    // same local day; otherwise dayEnergy_ keeps its initial value and the next close appends a
    // new entry.
    if (!dailyEnergy_.empty() && dailyEnergy_.back().getTimeStamp().getEpochDayLocal() == today) {
      dayEnergy_ = TimeSeriesData<float>(now, dailyEnergy_.back().getData());
      lastAccumulationDay_ = today;
      log << "initialize dailEnergy_ to " << dayEnergy_.getData() << "\n";
    } else {
      log << "not initializing daily energy data: no match with this today\n";
    }
    int thisMonth = now.getEpochMonthLocal();
    if (!monthlyEnergy_.empty() && monthlyEnergy_.back().getTimeStamp().getEpochMonthLocal() == thisMonth) {
      monthEnergy_ = TimeSeriesData<float>(now, monthlyEnergy_.back().getData());
      lastAccumulationMonth_ = thisMonth;
      log << "initialize monthEnergy_ to " << monthEnergy_.getData() << "\n";
    } else {
      log << "not initializing monthly energy data: no match with this month\n";
    }
  }
  // The log is built under the lock and printed after the lock is released, so printing never
  // holds up other threads; the same pattern recurs below.
  std::cout << log.str() << std::flush;
  recoverCheckpoint();
  return 0;
}

// Resolves the configured hot and cold sensor numbers and the flow type to sensor objects. Any of
// them that cannot be resolved is left null and described in problem, so callers test problem or
// the pointers before reading.
Energy::MeteringSensors Energy::findMeteringSensors() {
  MeteringSensors sensors;
  SensorSettings* sensorSettings = application->getSettings()->getSensorSettings();
  int sensorCount = application->getNumberOfTemperatureSensors();
  std::ostringstream problem;
  auto temperatureSensor = [&](const char* role, int number) -> TemperatureSensor* {
    if (number >= 0 && number < sensorCount) {
      return application->getTemperatureSensor(number);
    }
    problem << role << " sensor number " << number << " names no temperature sensor (0 ... " << sensorCount - 1
            << "); ";
    return nullptr;
  };
  sensors.hot = temperatureSensor("hot", sensorSettings->getHotEnergyTemperatureSensorNumber());
  sensors.cold = temperatureSensor("cold", sensorSettings->getColdEnergyTemperatureSensorNumber());
  sensors.flowType = sensorSettings->getEnergyFlowSensorType();
  sensors.flow = application->getFlowSensor(
      Zephyrix::getFlowSensorTypeFromSettings(static_cast<SensorSettings::EnergyFlowSensorType>(sensors.flowType)));
  if (sensors.flow == nullptr) {
    problem << "flow sensor type " << sensors.flowType << " names no flow sensor; ";
  }
  sensors.problem = problem.str();
  if (!sensors.problem.empty()) {
    // Each description ends in "; ", so the last two characters are cut: two faults read as "hot
    // ...; flow ..." with no trailing separator.
    sensors.problem.resize(sensors.problem.size() - 2);
  }
  return sensors;
}

float Energy::getGlycolPercent() {
  return static_cast<float>(
      application->getSettings()->getOperationSettings()->getSolarRelaySettings()->getGlycolConcentration());
}

Energy::Reading Energy::readMeteringSensors() {
  MeteringSensors sensors = findMeteringSensors();
  // Only prints a notice; findMeteringSensors has already chosen the flow sensor.
  if (sensors.flowType != SensorSettings::GRUNDFOS_FLOW && sensors.flowType != SensorSettings::PULSE) {
    std::printf("flowType=%d not recognized. Using Grundfos flow by default\n", sensors.flowType);
  }
  Reading reading;
  reading.problem = sensors.problem;
  // Any unresolved sensor returns the reading with only problem set, before a null pointer could
  // be dereferenced; recordPower then meters 0.
  if (!reading.problem.empty()) {
    return reading;
  }
  // The values read with true feed the power calculation; the averages are only carried into the
  // interval record.
  reading.hotTemperatureInF = sensors.hot->getTemperature(true);
  reading.averageHotTemperatureInF = sensors.hot->getAverage();
  reading.coldTemperatureInF = sensors.cold->getTemperature(true);
  reading.averageColdTemperatureInF = sensors.cold->getAverage();
  reading.flowInGalPerMin = sensors.flow->getFlowRateInGallonsPerMinute(true);
  reading.averageFlowInGalPerMin = sensors.flow->getAverage();
  reading.glycolPercent = getGlycolPercent();
  return reading;
}

void Energy::accumulateEnergy() {
  // meteringMutex_ keeps a sensor read and its integration from interleaving with an interval
  // close or with another read.
  std::lock_guard<std::mutex> metering(meteringMutex_);
  accumulateEnergy(readMeteringSensors());
}

// Resets the sensors' running averages and closes the interval under meteringMutex_, so no
// accumulation lands between the reset and the close; unresolved sensors are skipped.
float Energy::getIntervalEnergyInBtuAndResetAccumulator() {
  std::lock_guard<std::mutex> metering(meteringMutex_);
  MeteringSensors sensors = findMeteringSensors();
  if (sensors.hot != nullptr) {
    sensors.hot->resetAverage();
  }
  if (sensors.cold != nullptr) {
    sensors.cold->resetAverage();
  }
  if (sensors.flow != nullptr) {
    sensors.flow->resetAverage();
  }
  return closeInterval();
}

float Energy::calculatePowerInBtuPerMin() {
  std::lock_guard<std::mutex> metering(meteringMutex_);
  return recordPower(readMeteringSensors());
}

// Reads with false, unlike the metering path. It fails without writing the output when either
// temperature sensor is unresolved, and the two callers below then answer 0.
bool Energy::readMeanLoopTemperature(float* meanTemperatureInF) {
  MeteringSensors sensors = findMeteringSensors();
  if (sensors.hot == nullptr || sensors.cold == nullptr) {
    return false;
  }
  *meanTemperatureInF = (sensors.hot->getTemperature(false) + sensors.cold->getTemperature(false)) / 2;
  return true;
}

float Energy::calculateDensityInLbsPerCubicFoot() {
  float meanTemperatureInF = 0;
  if (!readMeanLoopTemperature(&meanTemperatureInF)) {
    return 0;
  }
  return calculateDensityInLbsPerCubicFoot(meanTemperatureInF, getGlycolPercent());
}

float Energy::calculateSpecificHeatInBtuPerLbPerDegF() {
  float meanTemperatureInF = 0;
  if (!readMeanLoopTemperature(&meanTemperatureInF)) {
    return 0;
  }
  return calculateSpecificHeatInBtuPerLbPerDegF(meanTemperatureInF, getGlycolPercent());
}

// Integrates the power just recorded over the seconds since the previous call: at 120 BTU/min for
// 30 s, energy is 120 * 30 / 60 = 60 BTU, added to the open interval.
void Energy::accumulateEnergy(const Reading& reading) {
  float power = recordPower(reading);
  time_t now = Time().getEpochTime();
  long seconds = 0;
  double energy = 0;
  float intervalEnergy = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time mark moves on even when the step is rejected. A clock jump outside
    // 0..MAX_ACCUMULATION_SECONDS is therefore skipped once, not integrated, and does not repeat
    // on later calls.
    seconds = static_cast<long>(now - lastAccumulationTime_);
    lastAccumulationTime_ = now;
    if (seconds >= 0 && seconds <= MAX_ACCUMULATION_SECONDS) {
      energy = caclculateEnergyInBtuFromPowerInBtuPerMin(seconds, power);
      intervalEnergyInBtu_ += static_cast<float>(energy);
      intervalSeconds_ += static_cast<float>(seconds);
    }
    intervalEnergy = intervalEnergyInBtu_;
  }
  std::cout << "accumulationTime=" << seconds << std::endl;
  if (seconds < 0 || seconds > MAX_ACCUMULATION_SECONDS) {
    std::cerr << "energy: the clock moved by " << seconds << " s since the last accumulation; not integrated"
              << std::endl;
  }
  std::printf("incrementalEnergy   =%f\n", energy);
  std::printf("intervalEnergyInBtu_=%f\n", intervalEnergy);
  std::fflush(stdout);
  // The checkpoint is written only once the interval holds some energy, so an idle loop does not
  // rewrite the file on every call; recoverCheckpoint reads it back after a restart.
  if (intervalEnergy > 0) {
    writeCheckpoint();
  }
}

// Computes power from the reading and stores it, with the reading's averages, as the open
// interval's latest values; it returns 0 whenever the reading has a problem.
float Energy::recordPower(const Reading& reading) {
  float power = 0;
  float density = 0;
  float specificHeat = 0;
  bool reportProblem = false;
  if (reading.problem.empty()) {
    float meanTemperatureInF = (reading.hotTemperatureInF + reading.coldTemperatureInF) / 2;
    density = calculateDensityInLbsPerCubicFoot(meanTemperatureInF, reading.glycolPercent);
    specificHeat = calculateSpecificHeatInBtuPerLbPerDegF(meanTemperatureInF, reading.glycolPercent);
    // Clamped at 0: a cold side warmer than the hot side would give negative power, and that is
    // metered as nothing instead of being subtracted.
    power = std::max(0.0f, calculatePowerInBtuPerMin(reading.hotTemperatureInF, reading.coldTemperatureInF,
                                                     reading.flowInGalPerMin, reading.glycolPercent));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A problem is printed only for the first faulty reading of an interval; closeInterval clears
    // problemReported_, so the next interval reports it again.
    if (!reading.problem.empty()) {
      reportProblem = !problemReported_;
      problemReported_ = true;
    }
    intervalPowerInBtuPerMin_ = power;
    intervalAverageHotTemperatureInF_ = reading.averageHotTemperatureInF;
    intervalAverageColdTemperatureInF_ = reading.averageColdTemperatureInF;
    intervalAverageFlowInGalPerMin_ = reading.averageFlowInGalPerMin;
  }
  if (reportProblem) {
    std::cerr << "energy: no power metered: " << reading.problem << std::endl;
  }
  std::printf("Hot       =%f\n", reading.hotTemperatureInF);
  std::printf("Cold      =%f\n", reading.coldTemperatureInF);
  std::printf("Flow      =%f\n", reading.flowInGalPerMin);
  std::printf("Density   =%f\n", density);
  std::printf("Spec Heat =%f\n", specificHeat);
  std::printf("Power     =%f\n", power);
  return power;
}

// Moves the open interval into the last-interval fields, zeroes the accumulators and counts the
// close in one locked step, then adds the energy to the history outside the lock.
float Energy::closeInterval() {
  Time now;
  float btu = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastIntervalEnergyInBtu_ = intervalEnergyInBtu_;
    lastIntervalSeconds_ = static_cast<int>(intervalSeconds_);
    lastIntervalAverageHotTemperatureInF_ = intervalAverageHotTemperatureInF_;
    lastIntervalAverageColdTemperatureInF_ = intervalAverageColdTemperatureInF_;
    lastIntervalAverageFlowInGalPerMin_ = intervalAverageFlowInGalPerMin_;
    intervalEnergyInBtu_ = 0;
    intervalSeconds_ = 0;
    problemReported_ = false;
    ++closedIntervals_;
    btu = lastIntervalEnergyInBtu_;
  }
  // storeEnergyHistory locks mutex_ itself, and writeToFile reads the state through getJsonObject,
  // which locks it too. std::mutex is not recursive, so both must run after the block above has
  // released the lock.
  storeEnergyHistory(btu, now);
  return btu;
}

void Energy::storeEnergyHistory(float btu, const Time& now) {
  std::ostringstream log;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int day = now.getEpochDayLocal();
    // Adds to the newest daily entry while the local day is unchanged, otherwise starts a new
    // entry. Days are kept in thousands of BTU and months in millions, so 2500 BTU adds 2.5 to the
    // day and 0.0025 to the month.
    if (!dailyEnergy_.empty() && day == lastAccumulationDay_) {
      dayEnergy_ = TimeSeriesData<float>(now, dailyEnergy_.back().getData() + btu / 1000);
      dailyEnergy_.back() = dayEnergy_;
    } else {
      dayEnergy_ = TimeSeriesData<float>(now, btu / 1000);
      lastAccumulationDay_ = day;
      dailyEnergy_.push_back(dayEnergy_);
    }
    log << "dayEnergy_=" << dayEnergy_.getData() << "\n";

    int month = now.getEpochMonthLocal();
    log << "month=" << month << " lastAccumulationMonth_=" << lastAccumulationMonth_ << "\n";
    if (!monthlyEnergy_.empty() && month == lastAccumulationMonth_) {
      monthEnergy_ = TimeSeriesData<float>(now, monthlyEnergy_.back().getData() + btu / 1000000);
      monthlyEnergy_.back() = monthEnergy_;
    } else {
      monthEnergy_ = TimeSeriesData<float>(now, btu / 1000000);
      lastAccumulationMonth_ = month;
      monthlyEnergy_.push_back(monthEnergy_);
    }
    log << "monthEnergy_=" << monthEnergy_.getData() << "\n";

    // The lifetime total is a double in millions of BTU; here it grows by each closed interval's
    // energy.
    lifetimeEnergyInMillionBtu_ += btu / 1000000.0;
  }
  std::cout << log.str() << std::flush;
  writeToFile();
}

// Water, meaning glycolPercent of 0 or below, has its own quadratic fit; any positive
// concentration uses the band chosen by glycolMixFor.
float Energy::calculateDensityInLbsPerCubicFoot(float tempF, float glycolPercent) {
  double t = tempF;
  if (glycolPercent <= 0) {
    return static_cast<float>((-2.029e-6 * t * t + 2.178e-5 * t + 1.9437) * 32.2);
  }
  const GlycolMix& mix = glycolMixFor(glycolPercent);
  return static_cast<float>(mix.densitySquare * t * t + mix.densityLinear * t + mix.densityConstant);
}

float Energy::calculateSpecificHeatInBtuPerLbPerDegF(float tempF, float glycolPercent) {
  double t = tempF;
  if (glycolPercent <= 0) {
    return static_cast<float>(6.702e-7 * t * t - 0.0001239 * t + 1.00374);
  }
  const GlycolMix& mix = glycolMixFor(glycolPercent);
  // The glycol fits for specific heat are linear in temperature, unlike the quadratic fits for
  // density.
  return static_cast<float>(mix.specificHeatLinear * t + mix.specificHeatConstant);
}

float Energy::calculatePowerInBtuPerMin(float hotTemperatureInF, float coldTemperatureInF, float flowInGalPerMin,
                                        float glycolPercent) {
  float meanTemperatureInF = (hotTemperatureInF + coldTemperatureInF) / 2;
  float density = calculateDensityInLbsPerCubicFoot(meanTemperatureInF, glycolPercent);
  float specificHeat = calculateSpecificHeatInBtuPerLbPerDegF(meanTemperatureInF, glycolPercent);
  // Heat equals specific heat times temperature rise times mass flow, with volume flow turned into
  // pounds per minute by density / GALLONS_PER_CUBIC_FOOT. At 1.0 BTU/lb/F, a 10 F rise, 62.4
  // lb/ft3 and 2 gal/min: 1.0 * 10 * (62.4 / 7.48052) * 2 ≈ 166.8 BTU/min.
  return specificHeat * (hotTemperatureInF - coldTemperatureInF) * (density / GALLONS_PER_CUBIC_FOOT) * flowInGalPerMin;
}

double Energy::caclculateEnergyInBtuFromPowerInBtuPerMin(long seconds, float btuPerMin) {
  return static_cast<double>(btuPerMin) * seconds / 60.0;
}

// 120 BTU/min is 120 * 60 / 1000 = 7.2 kBTU/h.
float Energy::convertPowerInBtuPerMinToKBtuPerHour(float powerInBtuPerMin) { return powerInBtuPerMin * 60 / 1000; }

// An hour outside 0..23 is read as hour 0 instead of indexing past the table. The daily figure has
// 10 gallons added, so hour 6 with 40 gallons gives 0.075 * 50 = 3.75.
float Energy::getUpcomingLoadInGallons(int hour, float dailyGallons) {
  if (hour < 0 || hour >= 24) {
    hour = 0;
  }
  return ASHRAE_LOAD_PROFILE[hour] * (dailyGallons + 10);
}

float Energy::getIntervalPowerInBtuPerMin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return intervalPowerInBtuPerMin_;
}

float Energy::getIntervalEnergyInBtu() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return intervalEnergyInBtu_;
}

float Energy::getLastIntervalEnergyInBtu() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalEnergyInBtu_;
}

float Energy::getLastIntervalEnergyInKBtu() const { return getLastIntervalEnergyInBtu() / 1000; }

float Energy::getLastIntervalMinutes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalSeconds_ / 60.0f;
}

float Energy::getLastIntervalHours() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalSeconds_ / 3600.0f;
}

// An interval of no length delivered nothing: its power is 0, not a division
// by zero.
float Energy::getLastIntervalPowerInBtuPerMin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lastIntervalSeconds_ <= 0) {
    return 0;
  }
  return lastIntervalEnergyInBtu_ / (lastIntervalSeconds_ / 60.0f);
}

// 600 BTU over 300 s gives 0.6 / (300 / 3600) = 7.2 kBTU/h, which matches 120 BTU/min from the
// method above.
float Energy::getLastIntervalPowerInKBtuPerHour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lastIntervalSeconds_ <= 0) {
    return 0;
  }
  return (lastIntervalEnergyInBtu_ / 1000) / (lastIntervalSeconds_ / 3600.0f);
}

float Energy::getLastIntervalAverageHotTemperatureInF() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalAverageHotTemperatureInF_;
}

float Energy::getLastIntervalAverageColdTemperatureInF() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalAverageColdTemperatureInF_;
}

float Energy::getLastIntervalAverageFlowInGalPerMin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastIntervalAverageFlowInGalPerMin_;
}

// The running day total as last set by init or storeEnergyHistory, in thousands of BTU; it changes
// only when an interval closes, not at midnight.
float Energy::getTodayEnergy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dayEnergy_.getData();
}

float Energy::getLifetimeEnergy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<float>(lifetimeEnergyInMillionBtu_);
}

// n counts back from the newest month, so 0 is the latest entry; an n past the history answers 0.
float Energy::getMonthlyEnergyFromEnd(unsigned n) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n >= monthlyEnergy_.size()) {
    return 0;
  }
  return monthlyEnergy_[monthlyEnergy_.size() - 1 - n].getData();
}

// Returns months values, newest first and padded with 0 where the history is shorter, followed by
// the lifetime total, so the vector always has months + 1 elements.
std::vector<float> Energy::getMonthlyAndLifetimeEnergy(unsigned months) const {
  std::vector<float> totals;
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned n = 0; n < months; ++n) {
    totals.push_back(n < monthlyEnergy_.size() ? monthlyEnergy_[monthlyEnergy_.size() - 1 - n].getData() : 0.0f);
  }
  totals.push_back(static_cast<float>(lifetimeEnergyInMillionBtu_));
  return totals;
}

// Daily positions are labelled with the day of the month and monthly positions with the month's
// name; both series have fixed lengths whatever the size of the history.
Json::Value Energy::getChartData() const {
  Json::Value chartData(Json::objectValue);
  std::lock_guard<std::mutex> lock(mutex_);
  fillChartSeries(chartData["energyBTU1K"], dailyEnergy_, DAYS_PER_MONTH,
                  [](const Time& time) { return Json::Value(time.getDayOfMonth()); });
  fillChartSeries(chartData["energyBTU1M"], monthlyEnergy_, MONTHS_PER_YEAR,
                  [](const Time& time) { return Json::Value(time.getMonthName()); });
  return chartData;
}

Json::Value Energy::getJsonObject() const {
  Json::Value jsonObject(Json::objectValue);
  std::lock_guard<std::mutex> lock(mutex_);
  jsonObject["lifetimeEnergy"] = lifetimeEnergyInMillionBtu_;
  // Signed where it fits, as the parser reads it back; beyond that unsigned,
  // so that no count comes back negative (and then as none).
  if (closedIntervals_ <= static_cast<unsigned long long>(std::numeric_limits<Json::Int64>::max())) {
    jsonObject["closedIntervals"] = static_cast<Json::Int64>(closedIntervals_);
  } else {
    jsonObject["closedIntervals"] = static_cast<Json::UInt64>(closedIntervals_);
  }
  jsonObject["dailyEnergy"] = seriesAsJson(dailyEnergy_);
  jsonObject["monthlyEnergy"] = seriesAsJson(monthlyEnergy_);
  return jsonObject;
}

// Loads what it can and keeps the rest. A lifetime total that is missing, or not finite as a
// float, leaves the current one. A daily or monthly member that is not an array leaves that series
// as it was. The last-accumulation day and month follow the newest loaded entries, so the next
// close extends them.
int Energy::loadFromJsonObject(Json::Value jsonObject) {
  if (!jsonObject.isObject()) {
    std::cerr << "energy history is not a JSON object; not loaded" << std::endl;
    return -1;
  }
  std::ostringstream log;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value& lifetime = jsonObject["lifetimeEnergy"];
    // The total is handed out as a float: a value beyond a float's range
    // would read as infinite and is not loaded, like one that is not a number.
    if (lifetime.isNumeric() && std::isfinite(static_cast<float>(lifetime.asDouble()))) {
      lifetimeEnergyInMillionBtu_ = lifetime.asDouble();
    }
    log << "lifetimeEnergy_=" << lifetimeEnergyInMillionBtu_ << "\n";
    // Absent from files of earlier versions: no interval counted yet.
    const Json::Value& closed = jsonObject["closedIntervals"];
    // A negative or fractional count is also read as 0.
    closedIntervals_ = closed.isUInt64() ? closed.asUInt64() : 0;

    const Json::Value& daily = jsonObject["dailyEnergy"];
    if (daily.isArray()) {
      log << "size of dailyEnergy=" << daily.size() << "\n";
      dailyEnergy_ = seriesFromJson(daily);
    } else {
      log << "not able to read dailyEnergy: not isArray()\n";
    }
    if (!dailyEnergy_.empty()) {
      lastAccumulationDay_ = dailyEnergy_.back().getTimeStamp().getEpochDayLocal();
    } else {
      log << "no daily Energy. lastAccumulationDay_=" << lastAccumulationDay_ << "\n";
    }

    const Json::Value& monthly = jsonObject["monthlyEnergy"];
    if (monthly.isArray()) {
      monthlyEnergy_ = seriesFromJson(monthly);
    } else {
      log << "not able to read monthlyEnergy: not isArray()\n";
    }
    if (!monthlyEnergy_.empty()) {
      lastAccumulationMonth_ = monthlyEnergy_.back().getTimeStamp().getEpochMonthLocal();
    }
  }
  std::cout << log.str() << std::flush;
  return 0;
}

// fileMutex_ is held while the content is built and the file replaced, so a checkpoint write
// cannot interleave. getJsonObject takes mutex_ while fileMutex_ is held, and no method here takes
// the two in the reverse order.
int Energy::writeToFile() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  // The styled form: an array's "[" on its key's line, a newline at the end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::string content = Json::StyledWriter().write(getJsonObject());
#pragma GCC diagnostic pop
  std::string path = BlackLib::systemPath(saveFileName_);
  std::error_code ignored;
  // Errors from creating the directory are not checked; only the error text from
  // AtomicFile::replace decides the return value, with empty meaning success.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::string error = AtomicFile::replace(path, content);
  StorageFaults::record(path, error);
  return error.empty() ? 0 : -1;
}

int Energy::loadFromFile() {
  std::string path = BlackLib::systemPath(saveFileName_);
  AtomicFile::removeLeftovers(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int error = errno;
    std::cerr << "Error opening settings file: " << path << "\n"
              << "Error code: " << std::strerror(error) << std::endl;
    return -1;
  }
  // Bounded before parsing; centuries of daily entries fit.
  std::string content;
  char chunk[16384];
  // Reads in 16 KiB chunks and stops once the content passes MAX_FILE_BYTES, so at most one chunk
  // beyond the limit is held. The gcount test keeps the final partial chunk, whose read fails at
  // end of file.
  while (content.size() <= MAX_FILE_BYTES && (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  in.close();
  Json::Value jsonObject;
  std::string errors;
  bool parsed = false;
  if (content.size() > MAX_FILE_BYTES) {
    errors = "longer than " + std::to_string(MAX_FILE_BYTES) + " bytes";
  } else {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
      parsed = reader->parse(content.data(), content.data() + content.size(), &jsonObject, &errors);
    } catch (const Json::Exception& tooDeep) {
      // Nesting past the parser's stack limit throws rather than fails.
      errors = tooDeep.what();
    }
  }
  // A file that does not parse to an object is kept aside through AtomicFile::keepAside and
  // nothing is loaded, so the totals keep the values they had before the call.
  if (!parsed || !jsonObject.isObject()) {
    if (errors.empty()) {
      errors = "not a JSON object";
    }
    std::string keepError;
    std::string keptAs = AtomicFile::keepAside(path, &keepError);
    std::cerr << "energy file " << path << " does not load: " << errors << std::endl;
    if (keptAs.empty()) {
      std::cerr << "could not keep it aside: " << keepError << std::endl;
    } else {
      std::cerr << "kept aside as " << keptAs << "; the energy history starts empty" << std::endl;
    }
    return -1;
  }
  return loadFromJsonObject(jsonObject);
}

unsigned long long Energy::getClosedIntervalCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closedIntervals_;
}

// Snapshots the open interval under mutex_ and releases it before writing under fileMutex_, so
// readers of the totals never wait on the disk. The stored closedIntervals lets readCheckpoint
// tell whether the energy file already holds this interval.
int Energy::writeCheckpoint() {
  Json::Value checkpoint(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checkpoint["intervalEnergyBtu"] = intervalEnergyInBtu_;
    checkpoint["intervalSeconds"] = intervalSeconds_;
    checkpoint["closedIntervals"] = Json::UInt64(closedIntervals_);
    checkpoint["time"] = Json::Int64(Time().getEpochTime());
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string content = Json::writeString(writer, checkpoint) + "\n";
  std::lock_guard<std::mutex> lock(fileMutex_);
  std::string path = BlackLib::systemPath(checkpointFileName_);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::string error = AtomicFile::replace(path, content);
  StorageFaults::record(path, error);
  return error.empty() ? 0 : -1;
}

bool Energy::readCheckpoint(Checkpoint* checkpoint) const {
  std::string path = BlackLib::systemPath(checkpointFileName_);
  AtomicFile::removeLeftovers(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  // One byte more than the limit is requested, so a file longer than MAX_CHECKPOINT_BYTES shows up
  // as content past the limit without the whole file being read.
  std::string content(MAX_CHECKPOINT_BYTES + 1, '\0');
  in.read(&content[0], static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  auto refuse = [&](const std::string& why) {
    std::cerr << "energy checkpoint " << path << " ignored: " << why << std::endl;
    return false;
  };
  if (content.size() > MAX_CHECKPOINT_BYTES) {
    return refuse("longer than " + std::to_string(MAX_CHECKPOINT_BYTES) + " bytes");
  }
  Json::CharReaderBuilder builder;
  // The checkpoint is a flat object, so a small stackLimit makes deeper nesting fail early; the
  // resulting exception is caught below.
  builder["stackLimit"] = 4;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(content.data(), content.data() + content.size(), &document, &errors);
  } catch (const Json::Exception& tooDeep) {
    errors = tooDeep.what();
  }
  if (!parsed || !document.isObject()) {
    return refuse("not a JSON object");
  }
  const Json::Value& btu = document["intervalEnergyBtu"];
  const Json::Value& seconds = document["intervalSeconds"];
  const Json::Value& closed = document["closedIntervals"];
  const Json::Value& time = document["time"];
  // The count and the time must be integers in range; energy and seconds may be any number and are
  // range-checked below.
  if (!btu.isNumeric() || !seconds.isNumeric() || !closed.isUInt64() || !time.isInt64()) {
    return refuse("a field is missing or of the wrong type");
  }
  checkpoint->btu = btu.asDouble();
  checkpoint->seconds = seconds.asDouble();
  checkpoint->closedIntervals = closed.asUInt64();
  checkpoint->time = static_cast<time_t>(time.asInt64());
  // Energy outside 0..MAX_CHECKPOINT_BTU refuses the whole checkpoint, while bad seconds only drop
  // to 0, keeping the energy but not its duration.
  if (!std::isfinite(checkpoint->btu) || checkpoint->btu < 0 || checkpoint->btu > MAX_CHECKPOINT_BTU) {
    return refuse("energy " + btu.asString() + " BTU is not a believable interval");
  }
  if (!std::isfinite(checkpoint->seconds) || checkpoint->seconds < 0 ||
      checkpoint->seconds > static_cast<double>(MAX_CHECKPOINT_SECONDS)) {
    checkpoint->seconds = 0;
  }
  if (checkpoint->time <= 0) {
    return refuse("no time of its own");
  }
  unsigned long long closedNow = getClosedIntervalCount();
  // A checkpoint whose count equals the current count belongs to the interval still open and is
  // accepted.
  if (checkpoint->closedIntervals < closedNow) {
    // Taken before an interval close the energy file holds: already counted.
    return refuse("taken after " + std::to_string(checkpoint->closedIntervals) + " closed intervals, the totals hold " +
                  std::to_string(closedNow));
  }
  return true;
}

// Adds an accepted checkpoint to the open interval and returns the energy added, or 0 when there
// is no checkpoint, it is refused, or it holds no energy.
float Energy::recoverCheckpoint() {
  Checkpoint checkpoint;
  // A btu of exactly 0 passes readCheckpoint but would add nothing, so it is skipped here.
  if (!readCheckpoint(&checkpoint) || checkpoint.btu <= 0) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    intervalEnergyInBtu_ += static_cast<float>(checkpoint.btu);
    intervalSeconds_ += static_cast<float>(checkpoint.seconds);
  }
  char line[160];
  std::snprintf(line, sizeof line, "Recovered %.1f BTU of an interval left open at %s", checkpoint.btu,
                Time(checkpoint.time).getAsString(false).c_str());
  std::cout << line << std::endl;
  return static_cast<float>(checkpoint.btu);
}
