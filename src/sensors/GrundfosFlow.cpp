/*
 * Turns the vortex sensor's voltage into flow. readSensorInLitersPerMinute doubles the ADC volts
 * to undo the divider, records whether they are out of range, and maps them onto the L/min range
 * from the sensor settings. getFlowRateInGallonsPerMinute converts that to the sensor's units,
 * feeds the average when asked and records the reading.
 */
#include "src/sensors/GrundfosFlow.h"

#include <algorithm>

GrundfosFlow::GrundfosFlow(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : FlowSensor(name), a2d_(a2d), channel_(channel) {}

float GrundfosFlow::getFlowRateInGallonsPerMinute(bool updateStats) {
  float litersPerMinute = readSensorInLitersPerMinute();
  float value = getUnits() == gallonsPerMinute ? convertLitersToGallons(litersPerMinute) : litersPerMinute;
  if (updateStats) {
    updateAverage(value);
  }
  noteReading(value);
  return value;
}

float GrundfosFlow::readSensorInLitersPerMinute() {
  const SensorRanges& ranges = getSensorRanges();
  float sensorVolts = AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_);
  // Above 3.6 V the reading is flagged. From 3.5 to 3.6 V it still returns highRange, but is not
  // flagged.
  outOfRange_ = sensorVolts > OUT_OF_RANGE_VOLTAGE;
  return litersPerMinuteForSensorVolts(sensorVolts, ranges.getGrundfosFlowLowRange(),
                                       ranges.getGrundfosFlowHighRange());
}

float GrundfosFlow::litersPerMinuteForSensorVolts(float sensorVolts, int lowRange, int highRange) {
  if (sensorVolts <= MIN_VOLTAGE) {
    return 0.0f;
  }
  if (sensorVolts > MAX_VOLTAGE) {
    return static_cast<float>(highRange);
  }
  // With a range of 2 ... 40 L/min, 2.0 V at the sensor gives (2.0 − 0.5) × 38 / 3 + 2 = 21 L/min.
  return (sensorVolts - LOW_RANGE_VOLTAGE) * static_cast<float>(highRange - lowRange) /
             (MAX_VOLTAGE - LOW_RANGE_VOLTAGE) +
         static_cast<float>(lowRange);
}

double GrundfosFlow::voltsForLitersPerMinute(double litersPerMinute, int lowRange, int highRange) {
  if (litersPerMinute <= 0.0 || highRange <= lowRange) {
    return 0.0;
  }
  double flow = std::min(litersPerMinute, static_cast<double>(highRange));
  double sensorVolts =
      LOW_RANGE_VOLTAGE + (flow - lowRange) * (MAX_VOLTAGE - LOW_RANGE_VOLTAGE) / (highRange - lowRange);
  // A flow below lowRange gives volts under 0.5 V, and max keeps them from going negative. For 1
  // L/min on a 2 ... 40 range: 0.5 − 3 / 38 ≈ 0.42 V at the sensor, which is 0.21 V at the input.
  return std::max(sensorVolts, 0.0) / AnalogInput::SENSOR_DIVIDER_RATIO;
}
