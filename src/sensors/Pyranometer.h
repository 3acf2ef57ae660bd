#ifndef ZEPHYRIX_PYRANOMETER_H
#define ZEPHYRIX_PYRANOMETER_H

#include <atomic>
#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/Sensor.h"

// A pyranometer on terminal pin 3 or 4. The sensor thread refreshes it; its
// value is the irradiance of the last update.
class Pyranometer : public Sensor {
 public:
  // Irradiance is always in W/m2.
  enum Units { wattsPerSquareMeter = 0 };

  Pyranometer(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  // getIrradiance().
  float getValue() override;
  float getIrradiance() const { return irradiance_; }
  // Volts at the sensor at the last update.
  float getSensorVoltage() const { return sensorVoltage_; }
  std::string getUnitsAsString() const { return "W/m²"; }

  void updateReading();
  // W/m2 from the volts at the sensor and the calibration constant of the
  // sensor settings.
  float readSensor();

  // Volts at the analog input for an irradiance and a calibration constant
  // (W/m2 per volt); 0 V for a constant of 0.
  static double voltsForIrradiance(double irradiance, double constant);

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
  std::atomic<float> sensorVoltage_{0.0f};
  std::atomic<float> irradiance_{0.0f};
};

#endif
