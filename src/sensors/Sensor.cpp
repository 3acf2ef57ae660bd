/*
 * Keeps the sensor's name and its last reading, each under its own mutex. noteReading stamps a
 * value with the clock's current second, and getLastReading returns the whole record as one copy.
 */
#include "src/sensors/Sensor.h"

#include "platform/Clock.h"
#include "src/sensors/FixedSensorRanges.h"

Sensor::Sensor(const std::string& name) : ranges_(&defaultSensorRanges()), name_(name) {}

void Sensor::setName(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameMutex_);
  name_ = name;
}

std::string Sensor::getName() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return name_;
}

void Sensor::noteReading(float value) {
  // The clock is read before the lock is taken, so the lock covers only the store.
  time_t now = currentClock().nowSeconds();
  std::lock_guard<std::mutex> lock(readingMutex_);
  lastReading_ = Reading{true, value, now};
}

Sensor::Reading Sensor::getLastReading() const {
  std::lock_guard<std::mutex> lock(readingMutex_);
  return lastReading_;
}
