#ifndef ZEPHYRIX_SENSOR_H
#define ZEPHYRIX_SENSOR_H

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "src/sensors/SensorRanges.h"
#include "src/sensors/Stats.h"

// Base of every sensor: a name, units, the current reading in those units and
// the sensor scaling it reads (the sensor settings once the application has
// them, until then defaultSensorRanges()). The name is given by the settings
// loader (web or display thread) while the log and status code read it, so it
// is kept under a lock.
class Sensor : public Stats {
 public:
  enum Units { unspecified = 0 };

  explicit Sensor(const std::string& name);
  virtual ~Sensor() = default;
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

  virtual float getValue() = 0;

  // The latest reading in the sensor's units, whichever thread made it, and
  // the second it was made in.
  struct Reading {
    bool made = false;
    float value = 0.0f;
    time_t epochSeconds = 0;
  };
  Reading getLastReading() const;

  void setName(const std::string& name);
  std::string getName() const;
  void setUnits(Units units) { units_ = units; }
  Units getUnits() const { return units_; }

  // Not owned; set before the sensor is read from more than one thread.
  void setSensorRanges(const SensorRanges* ranges) { ranges_ = ranges; }
  const SensorRanges& getSensorRanges() const { return *ranges_; }

 protected:
  // Each conversion from the sensor's input notes its result here.
  void noteReading(float value);

 private:
  const SensorRanges* ranges_;
  std::atomic<Units> units_{unspecified};
  mutable std::mutex nameMutex_;
  std::string name_;
  mutable std::mutex readingMutex_;
  Reading lastReading_;
};

#endif
