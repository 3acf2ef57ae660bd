/*
 * Samples a current transformer. readCurrentSensor doubles the ADC volts to undo the input divider
 * and scales them by the transformer's full scale. updateReading stores that current, and the
 * current times the nominal voltage as power, which getPower reports in W or kW.
 */
#include "src/sensors/ElectricityMeter.h"

namespace {
constexpr float WATTS_PER_KILOWATT = 1000.0f;
}

ElectricityMeter::ElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : Sensor(name), a2d_(a2d), channel_(channel) {}

float ElectricityMeter::getValue() { return getPower(); }

float ElectricityMeter::getPower() const {
  float watts = power_;
  return units_ == kiloWatts ? watts / WATTS_PER_KILOWATT : watts;
}

std::string ElectricityMeter::getUnitsAsString() const {
  switch (units_) {
    case watts:
      return "W";
    case kiloWatts:
      return "kW";
    default:
      return "";
  }
}

void ElectricityMeter::updateReading() {
  float current = readCurrentSensor();
  current_ = current;
  power_ = current * static_cast<float>(getCircuitVoltage());
}

float ElectricityMeter::readCurrentSensor() {
  int ctHighRange = getCtHighRange();
  // For example, an ADC reading of 1.25 V is 2.5 V at the transducer, and 2.5 / 5 × 50 = 25 A. At
  // 240 V, updateReading stores 6000 W, which getPower returns as 6 kW.
  float sensorVolts = AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_);
  sensorVoltage_ = sensorVolts;
  return currentForSensorVolts(sensorVolts, ctHighRange);
}

float ElectricityMeter::currentForSensorVolts(float sensorVolts, int ctHighRange) {
  return sensorVolts / FULL_SCALE_VOLTAGE * static_cast<float>(ctHighRange);
}

double ElectricityMeter::voltsForCurrent(double amperes, int ctHighRange) {
  // voltsForCurrent(25, 50) = 25 / 50 × 5 / 2 = 1.25 V, which takes the example back to its ADC
  // reading.
  return ctHighRange != 0 ? amperes / ctHighRange * FULL_SCALE_VOLTAGE / AnalogInput::SENSOR_DIVIDER_RATIO : 0.0;
}
