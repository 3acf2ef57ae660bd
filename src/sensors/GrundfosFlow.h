#ifndef ZEPHYRIX_GRUNDFOSFLOW_H
#define ZEPHYRIX_GRUNDFOSFLOW_H

#include <atomic>
#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/FlowSensor.h"

// The analog vortex flow sensor ("VFS Flow"): 0.5 ... 3.5 V across the flow
// range of the fitted sensor, which the sensor settings give in L/min.
class GrundfosFlow : public FlowSensor {
 public:
  static constexpr float MIN_VOLTAGE = 0.35f;       // at or below: no flow
  static constexpr float LOW_RANGE_VOLTAGE = 0.5f;  // the low end of the range
  static constexpr float MAX_VOLTAGE = 3.5f;        // the high end of the range
  // Above this the sensor cannot be measuring: it reads as the top of the
  // range and is reported out of range.
  static constexpr float OUT_OF_RANGE_VOLTAGE = 3.6f;

  GrundfosFlow(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  float getFlowRateInGallonsPerMinute(bool updateStats) override;
  float readSensorInLitersPerMinute();
  bool isOutOfRange() const override { return outOfRange_.load(); }

  // L/min for the volts at the sensor and a range in L/min. Between
  // MIN_VOLTAGE and LOW_RANGE_VOLTAGE the line runs on below the low end.
  static float litersPerMinuteForSensorVolts(float sensorVolts, int lowRange, int highRange);
  // Its inverse, as volts at the analog input: 0 V for no flow, a flow above
  // the range gives the top of the range.
  static double voltsForLitersPerMinute(double litersPerMinute, int lowRange, int highRange);

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
  std::atomic<bool> outOfRange_{false};
};

#endif
