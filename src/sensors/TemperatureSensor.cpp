/*
 * Reads the subclass's Celsius value, converts it to the sensor's units and judges it against the
 * subclass's limits and lead check. The static conversions let callers go between units in either
 * direction.
 */
#include "src/sensors/TemperatureSensor.h"

TemperatureSensor::TemperatureSensor(const std::string& name) : Sensor(name) {}

float TemperatureSensor::getValue() { return getTemperature(false); }

float TemperatureSensor::getTemperature(bool updateStats) {
  float temperature = fromCelcius(readSensorInCelcius());
  if (updateStats) {
    updateAverage(temperature);
  }
  // Written so that a reading that is not a number counts as a fault.
  valid_ = temperature >= getMinValidTemperature() && temperature <= getMaxValidTemperature() && !hasLeadFault();
  noteReading(temperature);
  return temperature;
}

float TemperatureSensor::convertCelciusToFarenheight(float degreesC) { return degreesC * 9.0f / 5.0f + 32.0f; }

float TemperatureSensor::convertFarenheightToCelcius(float degreesF) { return (degreesF - 32.0f) * 5.0f / 9.0f; }

float TemperatureSensor::convertCelciusToKelvin(float degreesC) { return degreesC + 273.15f; }

float TemperatureSensor::fromFarenheight(float degreesF) const {
  // Fahrenheit units pass the value through; other units go via Celsius. For example, 212 F
  // becomes 100 C, or 373.15 K.
  return units_ == farenheight ? degreesF : fromCelcius(convertFarenheightToCelcius(degreesF));
}

float TemperatureSensor::fromCelcius(float degreesC) const {
  switch (units_) {
    case farenheight:
      return convertCelciusToFarenheight(degreesC);
    case kelvin:
      return convertCelciusToKelvin(degreesC);
    default:
      return degreesC;
  }
}
