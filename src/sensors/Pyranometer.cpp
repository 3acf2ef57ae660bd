/*
 * Turns a channel's voltage into irradiance. readSensor multiplies the input volts by the divider
 * ratio and then by the settings' constant, and voltsForIrradiance runs those steps backwards.
 */
#include "src/sensors/Pyranometer.h"

Pyranometer::Pyranometer(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : Sensor(name), a2d_(a2d), channel_(channel) {}

float Pyranometer::getValue() { return getIrradiance(); }

void Pyranometer::updateReading() { irradiance_ = readSensor(); }

float Pyranometer::readSensor() {
  float constant = getSensorRanges().getPyranmometerConstant();
  float sensorVolts = AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_);
  sensorVoltage_ = sensorVolts;
  return sensorVolts * constant;
}

double Pyranometer::voltsForIrradiance(double irradiance, double constant) {
  // For example, 500 W/m2 at a constant of 250 gives 2 V at the sensor, and that is divided by the
  // divider ratio.
  return constant != 0.0 ? irradiance / constant / AnalogInput::SENSOR_DIVIDER_RATIO : 0.0;
}
