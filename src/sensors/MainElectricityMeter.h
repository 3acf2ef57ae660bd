/*
 * Ties ElectricityMeter to the main circuit's settings. Sensing, conversion and units all come
 * from the base class.
 */
#ifndef ZEPHYRIX_MAINELECTRICITYMETER_H
#define ZEPHYRIX_MAINELECTRICITYMETER_H

#include <string>

#include "src/sensors/ElectricityMeter.h"

// The current transformer on the main circuit.
class MainElectricityMeter : public ElectricityMeter {
 public:
  MainElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

 protected:
  int getCtHighRange() const override;
  int getCircuitVoltage() const override;
};

#endif
