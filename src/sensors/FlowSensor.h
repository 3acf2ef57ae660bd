#ifndef ZEPHYRIX_FLOWSENSOR_H
#define ZEPHYRIX_FLOWSENSOR_H

#include <atomic>
#include <string>

#include "src/sensors/Sensor.h"

// A collector-loop flow sensor, read in gallons per minute.
class FlowSensor : public Sensor {
 public:
  enum Units { gallonsPerMinute = 0, litersPerMinute = 1 };

  explicit FlowSensor(const std::string& name);

  // getFlowRateInGallonsPerMinute(false).
  float getValue() override;
  // The flow in the sensor's units, added to the running average when asked.
  virtual float getFlowRateInGallonsPerMinute(bool updateStats) = 0;
  // Sensors that count rather than convert refresh their rate here.
  virtual void updateReading();
  // Whether the latest reading lay outside what the sensor can report (a
  // broken sensor or lead); false for sensors that cannot tell.
  virtual bool isOutOfRange() const { return false; }

  void setUnits(Units units) { units_ = units; }
  Units getUnits() const { return units_; }

  static float convertLitersToGallons(float liters);
  static float convertGallonsToLiters(float gallons);

 private:
  std::atomic<Units> units_{gallonsPerMinute};
};

#endif
