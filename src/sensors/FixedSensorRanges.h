#ifndef ZEPHYRIX_FIXEDSENSORRANGES_H
#define ZEPHYRIX_FIXEDSENSORRANGES_H

#include <atomic>

#include "src/sensors/SensorRanges.h"

// Sensor scaling held in plain values, starting at the values the sensor
// settings start with (a 2 ... 40 L/min flow sensor, 10 pulses per gallon,
// pyranometer constant 1, 240 V circuits with 50 A and 20 A transformers).
class FixedSensorRanges : public SensorRanges {
 public:
  int getGrundfosFlowLowRange() const override { return grundfosFlowLowRange_; }
  int getGrundfosFlowHighRange() const override { return grundfosFlowHighRange_; }
  int getPulsesPerGallon() const override { return pulsesPerGallon_; }
  float getPyranmometerConstant() const override { return pyranmometerConstant_; }
  int getMainCircuitVoltage() const override { return mainCircuitVoltage_; }
  int getMainCircuitCtHighRange() const override { return mainCircuitCtHighRange_; }
  int getTankElementVoltage() const override { return tankElementVoltage_; }
  int getTankElementCtHighRange() const override { return tankElementCtHighRange_; }

  void setGrundfosFlowLowRange(int litersPerMinute) { grundfosFlowLowRange_ = litersPerMinute; }
  void setGrundfosFlowHighRange(int litersPerMinute) { grundfosFlowHighRange_ = litersPerMinute; }
  void setPulsesPerGallon(int pulses) { pulsesPerGallon_ = pulses; }
  void setPyranmometerConstant(float constant) { pyranmometerConstant_ = constant; }
  void setMainCircuitVoltage(int volts) { mainCircuitVoltage_ = volts; }
  void setMainCircuitCtHighRange(int amperes) { mainCircuitCtHighRange_ = amperes; }
  void setTankElementVoltage(int volts) { tankElementVoltage_ = volts; }
  void setTankElementCtHighRange(int amperes) { tankElementCtHighRange_ = amperes; }

 private:
  std::atomic<int> grundfosFlowLowRange_{2};
  std::atomic<int> grundfosFlowHighRange_{40};
  std::atomic<int> pulsesPerGallon_{10};
  std::atomic<float> pyranmometerConstant_{1.0f};
  std::atomic<int> mainCircuitVoltage_{240};
  std::atomic<int> mainCircuitCtHighRange_{50};
  std::atomic<int> tankElementVoltage_{240};
  std::atomic<int> tankElementCtHighRange_{20};
};

// The shared instance a sensor reads until it is given the sensor settings.
const FixedSensorRanges& defaultSensorRanges();

#endif
