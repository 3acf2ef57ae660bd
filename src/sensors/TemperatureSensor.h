#ifndef ZEPHYRIX_TEMPERATURESENSOR_H
#define ZEPHYRIX_TEMPERATURESENSOR_H

#include <atomic>
#include <string>

#include "src/sensors/Sensor.h"

// A temperature input. Readings leave in the sensor's units (degrees
// Fahrenheit throughout the controller) and each reading decides whether the
// sensor is valid: a reading outside the sensor's valid range, limits
// included, or a lead fault the sensor reports, means an open or shorted
// sensor.
class TemperatureSensor : public Sensor {
 public:
  enum Units { farenheight = 0, celcius = 1, kelvin = 2 };

  explicit TemperatureSensor(const std::string& name);

  // getTemperature(false).
  float getValue() override;
  virtual float readSensorInCelcius() = 0;
  virtual float getMaxValidTemperature() const = 0;
  virtual float getMinValidTemperature() const = 0;
  // True when the sensor's last reading came from a cut or shorted lead that
  // the temperature alone does not show (a transmitter's held reading).
  virtual bool hasLeadFault() const { return false; }

  // Reads the sensor, converts to the sensor's units, adds the reading to the
  // running average when asked and records its validity. An invalid reading
  // is returned all the same.
  float getTemperature(bool updateStats);

  // Outcome of the most recent getTemperature, whichever thread made it.
  bool isValid() const { return valid_; }
  bool isFaulted() const { return !valid_; }

  void setUnits(Units units) { units_ = units; }
  Units getUnits() const { return units_; }

  static float convertCelciusToFarenheight(float degreesC);
  static float convertFarenheightToCelcius(float degreesF);
  static float convertCelciusToKelvin(float degreesC);

 protected:
  // A temperature in degrees Fahrenheit / Celsius in this sensor's units.
  float fromFarenheight(float degreesF) const;
  float fromCelcius(float degreesC) const;

 private:
  std::atomic<Units> units_{farenheight};
  std::atomic<bool> valid_{true};
};

#endif
