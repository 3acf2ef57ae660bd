#ifndef ZEPHYRIX_ENERGY_H
#define ZEPHYRIX_ENERGY_H

#include <json/json.h>

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "src/records/TimeSeriesData.h"
#include "utils/Time.h"

class TemperatureSensor;
class FlowSensor;

// Meters the heat the solar loop delivers. The log thread integrates the loop
// power into an open interval every 30 s; the monitoring uploader closes the
// interval every ten minutes, which adds it to today's, this month's and the
// lifetime totals and rewrites the energy file. Status, display, Modbus and
// the web read the totals and chart data from their own threads.
//
// Every field is guarded by one mutex, so a reader never sees a half-appended
// history. Sensors are read before that mutex is taken (a read goes through
// the ADC lock and takes time), so readers never wait on the ADC.
class Energy {
 public:
  static const unsigned DAYS_PER_MONTH = 30;
  static const unsigned MONTHS_PER_YEAR = 12;
  // Share of a day's hot-water draw in each hour of the day (sums to 1).
  static const float ASHRAE_LOAD_PROFILE[24];
  static const float GALLONS_PER_CUBIC_FOOT;
  // A gap between two accumulations longer than this (or negative) is a step
  // of the wall clock (time set by the user, first time sync), not elapsed
  // time: it is not integrated.
  static const long MAX_ACCUMULATION_SECONDS = 600;
  static const char* const saveFileName_;
  // The open interval's energy so far, rewritten (atomically) at every
  // accumulation while it is not zero, so that a power cut loses at most
  // about a minute of metering.
  static const char* const checkpointFileName_;
  // A checkpoint claiming more than this (a ten-minute interval of a very
  // large plant) is not believed.
  static constexpr double MAX_CHECKPOINT_BTU = 1.0e6;
  // Bytes read of a checkpoint at most; a longer file is not one of ours.
  static const std::size_t MAX_CHECKPOINT_BYTES = 4096;
  // The longest energy file that is read.
  static const std::size_t MAX_FILE_BYTES = 16 << 20;
  // Seconds of an open interval at most (the uploader closes it every ten
  // minutes; a slow upload holds it a little longer).
  static const long MAX_CHECKPOINT_SECONDS = 3600;

  // What one power calculation works from: the instantaneous readings, the
  // sensors' running averages over the open interval and the loop fluid.
  struct Reading {
    float hotTemperatureInF = 0;
    float coldTemperatureInF = 0;
    float flowInGalPerMin = 0;
    float averageHotTemperatureInF = 0;
    float averageColdTemperatureInF = 0;
    float averageFlowInGalPerMin = 0;
    float glycolPercent = 0;
    // Why nothing can be metered (e.g. the settings name a sensor that does
    // not exist); empty when the readings are usable.
    std::string problem;
  };

  Energy() = default;
  Energy(const Energy&) = delete;
  Energy& operator=(const Energy&) = delete;

  // Restores the history from the energy file; today's and this month's
  // totals continue when the file's newest entries are from today and this
  // month. A checkpoint of an interval that was never closed into the file's
  // totals (a power cut, a kill) is added to the interval that opens now.
  int init();

  // Metering from the sensors and settings of the application. The log
  // thread accumulates every 30 s, the monitoring uploader closes the
  // interval (which also restarts the sensors' running averages).
  void accumulateEnergy();
  float getIntervalEnergyInBtuAndResetAccumulator();
  // Reads the configured hot, cold and flow sensors (their readings enter the
  // sensors' running averages) and stores the loop power, BTU/min, never
  // negative.
  float calculatePowerInBtuPerMin();
  // Fluid properties at the mean of fresh hot and cold readings; 0 when the
  // settings name a sensor that does not exist.
  float calculateDensityInLbsPerCubicFoot();
  float calculateSpecificHeatInBtuPerLbPerDegF();

  // The same metering from readings already taken: integrates their power
  // over the time since the last accumulation into the open interval.
  void accumulateEnergy(const Reading& reading);
  // Closes the open interval into today's, this month's and the lifetime
  // totals and rewrites the energy file; returns the interval's energy in BTU.
  // The sensors' running averages are left alone.
  float closeInterval();

  static float calculateDensityInLbsPerCubicFoot(float tempF, float glycolPercent);
  static float calculateSpecificHeatInBtuPerLbPerDegF(float tempF, float glycolPercent);
  // Heat carried by the loop, BTU/min, with the fluid properties taken at the
  // mean loop temperature; negative when cold is warmer than hot.
  static float calculatePowerInBtuPerMin(float hotTemperatureInF, float coldTemperatureInF, float flowInGalPerMin,
                                         float glycolPercent);
  static double caclculateEnergyInBtuFromPowerInBtuPerMin(long seconds, float btuPerMin);
  static float convertPowerInBtuPerMinToKBtuPerHour(float powerInBtuPerMin);
  // Gallons of hot water expected to be drawn in the given hour of the day;
  // an hour outside 0..23 counts as hour 0.
  static float getUpcomingLoadInGallons(int hour, float dailyGallons);

  float getIntervalPowerInBtuPerMin() const;
  // BTU accumulated so far in the open interval.
  float getIntervalEnergyInBtu() const;
  float getLastIntervalEnergyInBtu() const;
  float getLastIntervalEnergyInKBtu() const;
  float getLastIntervalMinutes() const;
  float getLastIntervalHours() const;
  float getLastIntervalPowerInBtuPerMin() const;
  float getLastIntervalPowerInKBtuPerHour() const;
  float getLastIntervalAverageHotTemperatureInF() const;
  float getLastIntervalAverageColdTemperatureInF() const;
  float getLastIntervalAverageFlowInGalPerMin() const;
  // kBTU delivered today (since the first closed interval of the day).
  float getTodayEnergy() const;
  // MBTU delivered over the life of the controller.
  float getLifetimeEnergy() const;
  // MBTU of the n-th month counted back from the newest entry (0 = newest);
  // 0 when there is no such entry.
  float getMonthlyEnergyFromEnd(unsigned n) const;
  // Months 0 .. months-1 from the end (as getMonthlyEnergyFromEnd) followed
  // by the lifetime total, read in one step: no interval close lands between
  // them.
  std::vector<float> getMonthlyAndLifetimeEnergy(unsigned months) const;

  // The last 30 days (kBTU) and 12 months (MBTU) for the energy charts.
  Json::Value getChartData() const;

  // The energy file document: "dailyEnergy", "monthlyEnergy", "lifetimeEnergy".
  Json::Value getJsonObject() const;
  int loadFromJsonObject(Json::Value jsonObject);
  int writeToFile();
  int loadFromFile();
  // Intervals closed into the totals over the life of the energy file; a
  // checkpoint taken before the newest of them is already counted.
  unsigned long long getClosedIntervalCount() const;
  // Writes the checkpoint of the open interval; 0, or -1 when it could not
  // be written.
  int writeCheckpoint();
  // Adds a usable checkpoint to the open interval: BTU added (0 when none).
  float recoverCheckpoint();

 private:
  // The sensors the settings choose for metering; null where a setting names
  // no sensor, with the reason in `problem`.
  struct MeteringSensors {
    TemperatureSensor* hot = nullptr;
    TemperatureSensor* cold = nullptr;
    FlowSensor* flow = nullptr;
    int flowType = 0;
    std::string problem;
  };
  static MeteringSensors findMeteringSensors();
  static float getGlycolPercent();
  // The mean of fresh hot and cold readings; false when a sensor is missing.
  static bool readMeanLoopTemperature(float* meanTemperatureInF);
  static Reading readMeteringSensors();
  float recordPower(const Reading& reading);
  // The checkpoint's content, or "" when it is absent, unreadable, too long,
  // malformed, negative, absurd or already closed into the totals (the
  // reason goes to the log).
  struct Checkpoint {
    double btu = 0;
    double seconds = 0;
    unsigned long long closedIntervals = 0;
    time_t time = 0;
  };
  bool readCheckpoint(Checkpoint* checkpoint) const;
  void storeEnergyHistory(float btu, const Time& now);

  // One metering step at a time, sensor reads included: an interval close
  // never restarts the sensor averages in the middle of an accumulation.
  // Readers never take it.
  std::mutex meteringMutex_;
  std::mutex fileMutex_;      // one file write at a time, in snapshot order
  mutable std::mutex mutex_;  // guards every field below

  std::vector<TimeSeriesData<float>> dailyEnergy_;    // kBTU per local day, oldest first
  std::vector<TimeSeriesData<float>> monthlyEnergy_;  // MBTU per local month, oldest first
  float intervalEnergyInBtu_ = 0;
  float intervalSeconds_ = 0;
  float intervalPowerInBtuPerMin_ = 0;
  float intervalAverageHotTemperatureInF_ = 0;
  float intervalAverageColdTemperatureInF_ = 0;
  float intervalAverageFlowInGalPerMin_ = 0;
  float lastIntervalEnergyInBtu_ = 0;
  float lastIntervalAverageHotTemperatureInF_ = 0;
  float lastIntervalAverageColdTemperatureInF_ = 0;
  float lastIntervalAverageFlowInGalPerMin_ = 0;
  int lastIntervalSeconds_ = 0;
  // Summed in double: small interval energies would round away in a float
  // total after years of operation.
  double lifetimeEnergyInMillionBtu_ = 0;
  unsigned long long closedIntervals_ = 0;
  TimeSeriesData<float> dayEnergy_;
  TimeSeriesData<float> monthEnergy_;
  time_t lastAccumulationTime_ = 0;
  int lastAccumulationDay_ = 0;    // Time::getEpochDayLocal of today's entry
  int lastAccumulationMonth_ = 0;  // Time::getEpochMonthLocal of this month's entry
  // A metering problem is reported once per interval, not every 30 s.
  bool problemReported_ = false;
};

#endif
