/*
 * Records chart history of the loop. captureDataPoint reads the seven temperature sensors, the
 * configured flow sensor and the energy meter's open-interval power outside the lock. It then
 * appends them, with the epoch time, to fixed-size rings under mutex_. The getters hand out copies
 * taken under that lock. getJsonObject turns the rings into series for the temperature and the
 * flow/energy charts, and both charts share one list of "HH:MM" labels.
 */
#include "src/records/SensorHistory.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "src/app/Zephyrix.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "utils/Time.h"

namespace {

// Index k matches application->getTemperatureSensor(k), which captureDataPoint reads for k = 0..6.
const int NUMBER_OF_TEMPERATURES = 7;
const char* const TEMPERATURE_SERIES_NAMES[NUMBER_OF_TEMPERATURES] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7"};

// Pads to two digits: 5 gives "05" and 12 gives "12".
std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "09:05" for a point taken at 09:05 local time.
std::string hourMinuteLabel(unsigned int epochSeconds) {
  Time time(static_cast<time_t>(epochSeconds));
  return twoDigits(time.getHour()) + ":" + twoDigits(time.getMinute());
}

}  // namespace

SensorHistory::SensorHistory() { timeLabels_[0] = ""; }

// Index 6, and any index outside 0..5, selects temperatureData7_.
const RingVector<float>& SensorHistory::temperatureRing(int i) const {
  switch (i) {
    case 0:
      return temperatureData1_;
    case 1:
      return temperatureData2_;
    case 2:
      return temperatureData3_;
    case 3:
      return temperatureData4_;
    case 4:
      return temperatureData5_;
    case 5:
      return temperatureData6_;
    default:
      return temperatureData7_;
  }
}

// Reuses the const switch; the const_cast only strips the const that was added one step earlier.
RingVector<float>& SensorHistory::temperatureRing(int i) {
  return const_cast<RingVector<float>&>(static_cast<const SensorHistory*>(this)->temperatureRing(i));
}

// A copy taken under the lock, so the caller reads it while captures go on.
RingVector<float> SensorHistory::getTemperatureData(int i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return temperatureRing(i);
}

RingVector<float> SensorHistory::getFlowData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flowData_;
}

RingVector<float> SensorHistory::getEnergyData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return energyData_;
}

RingVector<unsigned int> SensorHistory::getTimeData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeData_;
}

Json::Value SensorHistory::getTimeLabels(int step) {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeLabelsLocked(step);
}

// The caller holds mutex_. Point 0 is always labeled, and after it only every step-th point is.
// With step 3 and 7 points, i = 0, 3 and 6 get labels and the rest get "". A step of zero or less
// labels only point 0.
Json::Value SensorHistory::timeLabelsLocked(int step) {
  unsigned size = timeData_.getSize();
  if (size > 0) {
    timeLabels_[0] = hourMinuteLabel(timeData_.read(0));
  }
  std::ostringstream log;
  for (unsigned i = 1; i < size; ++i) {
    std::string label = (step <= 0 || i % static_cast<unsigned>(step) != 0) ? "" : hourMinuteLabel(timeData_.read(i));
    timeLabels_[i] = label;
    log << "labelString" << label << "timeLabels_[i]" << timeLabels_[i].asString() << "\n";
  }
  std::cout << log.str() << std::flush;
  return timeLabels_;
}

void SensorHistory::captureDataPoint() {
  // The sensors are read before the lock is taken: a read waits for the
  // analog input, and chart readers should not wait with it.
  unsigned int now = static_cast<unsigned int>(Time().getEpochTime());
  std::array<float, NUMBER_OF_TEMPERATURES> temperatures{};
  for (int i = 0; i < NUMBER_OF_TEMPERATURES; ++i) {
    temperatures[i] = application->getTemperatureSensor(i)->getTemperature(false);
  }
  // An unrecognised type is only logged here; choosing the sensor is left to
  // getFlowSensorTypeFromSettings.
  int flowType = application->getSettings()->getSensorSettings()->getEnergyFlowSensorType();
  if (flowType != SensorSettings::GRUNDFOS_FLOW && flowType != SensorSettings::PULSE) {
    std::printf("flowType=%d not recognized. Using Grundfos flow by default\n", flowType);
    std::fflush(stdout);
  }
  FlowSensor* flowSensor = application->getFlowSensor(
      Zephyrix::getFlowSensorTypeFromSettings(static_cast<SensorSettings::EnergyFlowSensorType>(flowType)));
  float flow = flowSensor->getFlowRateInGallonsPerMinute(false);
  // Read before mutex_ is taken, so the energy meter's lock is never held together with this one.
  float power = application->getEnergy()->getIntervalPowerInBtuPerMin();

  // All rings are appended under one lock, so they stay the same length and index i refers to the
  // same capture in each.
  std::lock_guard<std::mutex> lock(mutex_);
  timeData_.add(now);
  for (int i = 0; i < NUMBER_OF_TEMPERATURES; ++i) {
    temperatureRing(i).add(temperatures[i]);
  }
  flowData_.add(flow);
  energyData_.add(power);
}

Json::Value SensorHistory::getJsonObject() {
  std::lock_guard<std::mutex> lock(mutex_);
  jsonObject_ = Json::Value(Json::objectValue);
  // Step 1 labels every point; both charts use this same label array.
  Json::Value labels = timeLabelsLocked(1);

  Json::Value& temperatures = jsonObject_["tempSensorHistory"];
  for (int k = 0; k < NUMBER_OF_TEMPERATURES; ++k) {
    Json::Value& series = temperatures["series"][k];
    series["name"] = TEMPERATURE_SERIES_NAMES[k];
    // RingVector::getJsonObject rebuilds its cached array, so it is not const, and neither is this
    // method.
    series["data"] = temperatureRing(k).getJsonObject();
  }
  temperatures["intervals"] = labels;

  Json::Value& flowRate = jsonObject_["flowRateHistory"];
  Json::Value& flowSeries = flowRate["series"][0];
  flowSeries["name"] = "Flow Rate";
  flowSeries["yAxis"] = 0;
  flowSeries["data"] = flowData_.getJsonObject();
  Json::Value& energySeries = flowRate["series"][1];
  energySeries["name"] = "Energy";
  energySeries["yAxis"] = 1;
  energySeries["data"] = energyData_.getJsonObject();
  flowRate["intervals"] = labels;
  return jsonObject_;
}

// Empty indentation gives a compact one-line string.
std::string SensorHistory::getAsJsonString() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, getJsonObject());
}
