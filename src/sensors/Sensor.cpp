#include "src/sensors/Sensor.h"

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
