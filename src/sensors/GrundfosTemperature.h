#ifndef ZEPHYRIX_GRUNDFOSTEMPERATURE_H
#define ZEPHYRIX_GRUNDFOSTEMPERATURE_H

#include <atomic>
#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/TemperatureSensor.h"

// A temperature transmitter (T6, T7): 0.5 ... 3.5 V for 0 ... 100 C, read
// through the 2:1 input divider. Its output saturates at either end, so a
// reading outside the span is the end of the range (32 F, 212 F); volts
// further outside than the transmitter's tolerance mean a cut or shorted lead
// and mark the reading invalid.
class GrundfosTemperature : public TemperatureSensor {
 public:
  static constexpr float MIN_VOLTAGE = 0.5f;        // V at the sensor
  static constexpr float MAX_VOLTAGE = 3.5f;        // V at the sensor
  static constexpr float MIN_TEMPERATURE = 0.0f;    // C at MIN_VOLTAGE
  static constexpr float MAX_TEMPERATURE = 100.0f;  // C at MAX_VOLTAGE
  // How far outside its span the output may stray before it counts as a
  // lead fault rather than the transmitter's tolerance.
  static constexpr float LEAD_FAULT_MARGIN_VOLTS = 0.2f;

  GrundfosTemperature(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  float readSensorInCelcius() override;
  // Whether the volts of the last reading were outside the tolerance.
  bool hasLeadFault() const override { return leadFault_.load(); }
  // 0 ... 100 C (32 ... 212 F) in the sensor's units.
  float getMaxValidTemperature() const override;
  float getMinValidTemperature() const override;

  // Degrees Celsius for the volts at the sensor, held at the ends of the range.
  static float temperatureInCelciusForSensorVolts(float sensorVolts);
  // False for volts at the sensor further outside the span than
  // LEAD_FAULT_MARGIN_VOLTS.
  static bool isSensorVoltsWithinTolerance(float sensorVolts);
  // Its inverse, as volts at the analog input (after the divider); clamped to
  // the transmitter's range like its output.
  static double voltsForTemperatureInF(double farenheight);

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
  std::atomic<bool> leadFault_{false};
};

#endif
