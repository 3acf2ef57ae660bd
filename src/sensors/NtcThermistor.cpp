/*
 * Converts divider volts to temperature with the beta equation. The thermistor's resistance comes
 * from the divider ratio, then T = B / ln(R / (R_0 e^(−B / T_0))). The valid range is given in F
 * and converted to the sensor's units.
 */
#include "src/sensors/NtcThermistor.h"

#include <cmath>

namespace {
constexpr double KELVIN_AT_0_CELCIUS = 273.15;
}

NtcThermistor::NtcThermistor(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : TemperatureSensor(name), a2d_(a2d), channel_(channel) {}

float NtcThermistor::readSensorInCelcius() {
  // The ADC volts are used directly, without SENSOR_DIVIDER_RATIO.
  return static_cast<float>(temperatureInCelciusForVolts(a2d_->readVolts(channel_)));
}

float NtcThermistor::getMaxValidTemperature() const { return fromFarenheight(MAX_VALID_TEMPERATURE); }

float NtcThermistor::getMinValidTemperature() const { return fromFarenheight(MIN_VALID_TEMPERATURE); }

double NtcThermistor::temperatureInCelciusForVolts(double volts) {
  // At full scale the resistance is infinite and the result absolute zero.
  double resistance = volts / VCC > 0 ? R_KNOWN / (VCC / volts - 1.0) : SHORTED_RESISTANCE;
  double beta = B;
  double kelvin = beta / std::log(resistance / (R_0 * std::exp(-beta / T_0)));
  return kelvin - KELVIN_AT_0_CELCIUS;
}

double NtcThermistor::voltsForTemperatureInCelcius(double celcius) {
  double beta = B;
  double resistance = R_0 * std::exp(beta * (1.0 / (celcius + KELVIN_AT_0_CELCIUS) - 1.0 / T_0));
  return VCC * resistance / (resistance + R_KNOWN);
}

double NtcThermistor::voltsForTemperatureInF(double farenheight) {
  return voltsForTemperatureInCelcius((farenheight - 32.0) * 5.0 / 9.0);
}
