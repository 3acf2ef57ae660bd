/*
 * Maps the transmitter's 0.5 ... 3.5 V onto 0 ... 10 bar. readSensorInBar doubles the ADC volts to
 * undo the divider, and barForSensorVolts holds the result at the ends of the range. getPressure
 * converts to psi when asked and records the reading.
 */
#include "src/sensors/GrundfosPressure.h"

#include <algorithm>

GrundfosPressure::GrundfosPressure(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : Sensor(name), a2d_(a2d), channel_(channel) {}

float GrundfosPressure::getValue() { return getPressure(); }

float GrundfosPressure::getPressure() {
  float pressure = 0.0f;
  switch (units_) {
    case BAR:
      pressure = readSensorInBar();
      break;
    case PSI:
      pressure = readSensorInBar() * PSI_PER_BAR;
      break;
    // A Units value outside the enum reads, and is recorded, as 0.
    default:
      break;
  }
  noteReading(pressure);
  return pressure;
}

float GrundfosPressure::readSensorInBar() {
  return barForSensorVolts(AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_));
}

float GrundfosPressure::barForSensorVolts(float sensorVolts) {
  if (sensorVolts < MIN_VOLTAGE) {
    return MIN_PRESSURE;
  }
  if (sensorVolts > MAX_VOLTAGE) {
    return MAX_PRESSURE;
  }
  // 2.0 V at the sensor gives 1.5 × 10 / 3 = 5 bar, which is about 72.5 psi.
  return (sensorVolts - LOW_RANGE_VOLTAGE) * (MAX_PRESSURE - MIN_PRESSURE) / (MAX_VOLTAGE - LOW_RANGE_VOLTAGE) +
         MIN_PRESSURE;
}

double GrundfosPressure::voltsForPressureInPsi(double psi) {
  double bar = std::clamp(psi / PSI_PER_BAR, double{MIN_PRESSURE}, double{MAX_PRESSURE});
  double sensorVolts =
      LOW_RANGE_VOLTAGE + (bar - MIN_PRESSURE) * (MAX_VOLTAGE - LOW_RANGE_VOLTAGE) / (MAX_PRESSURE - MIN_PRESSURE);
  return sensorVolts / AnalogInput::SENSOR_DIVIDER_RATIO;
}
