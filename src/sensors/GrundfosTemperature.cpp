#include "src/sensors/GrundfosTemperature.h"

#include <algorithm>

GrundfosTemperature::GrundfosTemperature(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : TemperatureSensor(name), a2d_(a2d), channel_(channel) {}

float GrundfosTemperature::readSensorInCelcius() {
  return temperatureInCelciusForSensorVolts(AnalogInput::SENSOR_DIVIDER_RATIO * a2d_->readVolts(channel_));
}

float GrundfosTemperature::getMaxValidTemperature() const { return fromCelcius(MAX_TEMPERATURE); }

float GrundfosTemperature::getMinValidTemperature() const { return fromCelcius(MIN_TEMPERATURE); }

float GrundfosTemperature::temperatureInCelciusForSensorVolts(float sensorVolts) {
  if (sensorVolts < MIN_VOLTAGE) {
    return MIN_TEMPERATURE;
  }
  if (sensorVolts > MAX_VOLTAGE) {
    return MAX_TEMPERATURE;
  }
  return (sensorVolts - MIN_VOLTAGE) * (MAX_TEMPERATURE - MIN_TEMPERATURE) / (MAX_VOLTAGE - MIN_VOLTAGE) +
         MIN_TEMPERATURE;
}

double GrundfosTemperature::voltsForTemperatureInF(double farenheight) {
  double celcius = std::clamp((farenheight - 32.0) * 5.0 / 9.0, double{MIN_TEMPERATURE}, double{MAX_TEMPERATURE});
  double sensorVolts =
      MIN_VOLTAGE + (celcius - MIN_TEMPERATURE) * (MAX_VOLTAGE - MIN_VOLTAGE) / (MAX_TEMPERATURE - MIN_TEMPERATURE);
  return sensorVolts / AnalogInput::SENSOR_DIVIDER_RATIO;
}
