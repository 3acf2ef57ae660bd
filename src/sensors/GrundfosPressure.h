#ifndef ZEPHYRIX_GRUNDFOSPRESSURE_H
#define ZEPHYRIX_GRUNDFOSPRESSURE_H

#include <atomic>
#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/Sensor.h"

// The loop pressure transmitter ("Pressure"): 0.5 ... 3.5 V for 0 ... 10 bar,
// read in psi.
class GrundfosPressure : public Sensor {
 public:
  enum Units { BAR = 0, PSI = 1 };

  static constexpr float MIN_VOLTAGE = 0.5f;        // V at the sensor
  static constexpr float LOW_RANGE_VOLTAGE = 0.5f;  // V at the sensor
  static constexpr float MAX_VOLTAGE = 3.5f;        // V at the sensor
  static constexpr float MIN_PRESSURE = 0.0f;       // bar
  static constexpr float MAX_PRESSURE = 10.0f;      // bar
  static constexpr float PSI_PER_BAR = 14.5038f;

  GrundfosPressure(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  // getPressure().
  float getValue() override;
  // In the sensor's units.
  float getPressure();
  float readSensorInBar();

  void setUnits(Units units) { units_ = units; }
  Units getUnits() const { return units_; }

  // Bar for the volts at the sensor, held at the ends of the range.
  static float barForSensorVolts(float sensorVolts);
  // Its inverse, as volts at the analog input, clamped to the range.
  static double voltsForPressureInPsi(double psi);

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
  std::atomic<Units> units_{PSI};
};

#endif
