/*
 * readSensorInCelcius doubles the ADC volts to undo the input divider, records whether they lie
 * within the lead-fault margin, and returns the clamped linear temperature. voltsForTemperatureInF
 * runs the same line backwards.
 */
#include "src/sensors/GrundfosTemperature.h"

#include <algorithm>

GrundfosTemperature::GrundfosTemperature(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : TemperatureSensor(name), a2d_(a2d), channel_(channel) {}

float GrundfosTemperature::readSensorInCelcius() {
  float sensorVolts = AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_);
  // The flag is rewritten on every reading, so a fault clears once the volts come back inside the
  // margin.
  leadFault_ = !isSensorVoltsWithinTolerance(sensorVolts);
  return temperatureInCelciusForSensorVolts(sensorVolts);
}

float GrundfosTemperature::getMaxValidTemperature() const { return fromCelcius(MAX_TEMPERATURE); }

float GrundfosTemperature::getMinValidTemperature() const { return fromCelcius(MIN_TEMPERATURE); }

float GrundfosTemperature::temperatureInCelciusForSensorVolts(float sensorVolts) {
  // 2.0 V at the sensor gives (2.0 − 0.5) × 100 / 3 = 50 C.
  float celcius =
      (sensorVolts - MIN_VOLTAGE) * (MAX_TEMPERATURE - MIN_TEMPERATURE) / (MAX_VOLTAGE - MIN_VOLTAGE) + MIN_TEMPERATURE;
  return std::clamp(celcius, MIN_TEMPERATURE, MAX_TEMPERATURE);
}

// The accepted window is 0.3 ... 3.7 V at the sensor, ends included, which is 0.15 ... 1.85 V at
// the ADC.
bool GrundfosTemperature::isSensorVoltsWithinTolerance(float sensorVolts) {
  // Just outside its span the transmitter is only off by its tolerance. Far
  // outside it a lead is cut or shorted (0 V, or the full input range).
  return sensorVolts >= MIN_VOLTAGE - LEAD_FAULT_MARGIN_VOLTS && sensorVolts <= MAX_VOLTAGE + LEAD_FAULT_MARGIN_VOLTS;
}

double GrundfosTemperature::voltsForTemperatureInF(double farenheight) {
  // 212 F is 100 C, which is 3.5 V at the sensor and 1.75 V at the input. Anything hotter clamps
  // to the same voltage.
  double celcius = std::clamp((farenheight - 32.0) * 5.0 / 9.0, double{MIN_TEMPERATURE}, double{MAX_TEMPERATURE});
  double sensorVolts =
      MIN_VOLTAGE + (celcius - MIN_TEMPERATURE) * (MAX_VOLTAGE - MIN_VOLTAGE) / (MAX_TEMPERATURE - MIN_TEMPERATURE);
  return sensorVolts / AnalogInput::SENSOR_DIVIDER_RATIO;
}
