#ifndef ZEPHYRIX_NTCTHERMISTOR_H
#define ZEPHYRIX_NTCTHERMISTOR_H

#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/TemperatureSensor.h"

// A 10 kOhm NTC thermistor (T1 ... T5), the lower leg of a divider with a
// fixed resistor to the 2.5 V supply.
class NtcThermistor : public TemperatureSensor {
 public:
  static constexpr float R_KNOWN = 4900.0f;               // fixed divider resistor, Ohm
  static constexpr float VCC = 2.5f;                      // divider supply, V
  static constexpr float R_0 = 10000.0f;                  // resistance at T_0, Ohm
  static constexpr float B = 3898.0f;                     // beta constant, K
  static constexpr float T_0 = 298.15f;                   // K
  static constexpr float MIN_VALID_TEMPERATURE = -40.0f;  // F
  static constexpr float MAX_VALID_TEMPERATURE = 350.0f;  // F
  // Taken for the thermistor when its input reads 0 V (a shorted lead), so
  // that the reading lands far below the valid range instead of dividing by 0.
  static constexpr double SHORTED_RESISTANCE = 1000000.0;

  NtcThermistor(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  float readSensorInCelcius() override;
  float getMaxValidTemperature() const override;
  float getMinValidTemperature() const override;

  // Divider and beta equation: degrees Celsius for the volts at the input.
  static double temperatureInCelciusForVolts(double volts);
  // Its inverse: the volts a thermistor at this temperature puts on the input.
  static double voltsForTemperatureInCelcius(double celcius);
  static double voltsForTemperatureInF(double farenheight);

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
};

#endif
