#ifndef ZEPHYRIX_ELECTRICITYMETER_H
#define ZEPHYRIX_ELECTRICITYMETER_H

#include <atomic>
#include <string>

#include "src/sensors/AnalogInput.h"
#include "src/sensors/Sensor.h"

// A current transformer whose transducer gives 0 ... 5 V for 0 A up to the
// transformer's full scale, and the power of the circuit it sits on at the
// circuit's nominal voltage (one sample, no RMS, no power factor). The sensor
// thread refreshes it; its value is the power of the last update. The main
// circuit and the tank element differ only in the settings they read.
class ElectricityMeter : public Sensor {
 public:
  enum Units { watts = 0, kiloWatts = 1 };

  static constexpr float FULL_SCALE_VOLTAGE = 5.0f;  // V at the transducer

  ElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

  // getPower().
  float getValue() override;
  // Power of the last update in the meter's units.
  float getPower() const;
  float getCurrent() const { return current_; }
  float getSensorVoltage() const { return sensorVoltage_; }
  std::string getUnitsAsString() const;

  void setUnits(Units units) { units_ = units; }
  Units getUnits() const { return units_; }

  virtual void updateReading();
  // Amperes now on the transformer.
  virtual float readCurrentSensor();

  // Amperes for the volts at the transducer and the transformer's full scale.
  static float currentForSensorVolts(float sensorVolts, int ctHighRange);
  // Its inverse, as volts at the analog input; 0 V for a full scale of 0.
  static double voltsForCurrent(double amperes, int ctHighRange);

 protected:
  // The settings of the circuit: transformer full scale in amperes and
  // nominal voltage in volts.
  virtual int getCtHighRange() const = 0;
  virtual int getCircuitVoltage() const = 0;

 private:
  AnalogInput* a2d_;
  AnalogInput::Channel channel_;
  std::atomic<Units> units_{kiloWatts};
  std::atomic<float> sensorVoltage_{0.0f};
  std::atomic<float> current_{0.0f};
  std::atomic<float> power_{0.0f};
};

#endif
