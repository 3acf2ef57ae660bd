#ifndef ZEPHYRIX_SENSORHISTORY_H
#define ZEPHYRIX_SENSORHISTORY_H

#include <json/json.h>

#include <mutex>
#include <string>

#include "src/records/RingVector.h"

// The last six hours of the main readings for the web charts: T1..T7, the
// energy flow and the solar power, one point every ten minutes (captured by
// the log thread). Kept in memory only; it starts empty at every start.
//
// The log thread captures while web and display threads render the charts:
// every ring and the labels change together under one lock, so a chart
// always holds whole points.
class SensorHistory {
 public:
  static const unsigned DATA_SIZE = 36;

  SensorHistory();
  SensorHistory(const SensorHistory&) = delete;
  SensorHistory& operator=(const SensorHistory&) = delete;

  // Copies of the rings as they are now. i = 0..5 is T1..T6; any other i T7.
  RingVector<float> getTemperatureData(int i) const;
  RingVector<float> getFlowData() const;
  RingVector<float> getEnergyData() const;
  RingVector<unsigned int> getTimeData() const;
  // "hh:mm" of the local time of every step-th point, "" for the others.
  Json::Value getTimeLabels(int step);

  // Adds one point: the time, the seven temperatures, the energy flow
  // sensor's rate and the last computed solar power.
  void captureDataPoint();

  // The chart document ("tempSensorHistory", "flowRateHistory").
  Json::Value getJsonObject();
  // The same in one line.
  std::string getAsJsonString();

 private:
  const RingVector<float>& temperatureRing(int i) const;
  RingVector<float>& temperatureRing(int i);
  Json::Value timeLabelsLocked(int step);

  mutable std::mutex mutex_;  // guards every field below
  Json::Value jsonObject_;
  RingVector<float> temperatureData1_{DATA_SIZE};
  RingVector<float> temperatureData2_{DATA_SIZE};
  RingVector<float> temperatureData3_{DATA_SIZE};
  RingVector<float> temperatureData4_{DATA_SIZE};
  RingVector<float> temperatureData5_{DATA_SIZE};
  RingVector<float> temperatureData6_{DATA_SIZE};
  RingVector<float> temperatureData7_{DATA_SIZE};
  RingVector<float> flowData_{DATA_SIZE};
  RingVector<float> energyData_{DATA_SIZE};
  RingVector<unsigned int> timeData_{DATA_SIZE};
  Json::Value timeLabels_{Json::arrayValue};
};

#endif
