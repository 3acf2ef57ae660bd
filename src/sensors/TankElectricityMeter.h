/*
 * Declares an ElectricityMeter on a given channel. It overrides only the two settings lookups, the
 * tank element's CT high range and its circuit voltage.
 */
#ifndef ZEPHYRIX_TANKELECTRICITYMETER_H
#define ZEPHYRIX_TANKELECTRICITYMETER_H

#include <string>

#include "src/sensors/ElectricityMeter.h"

// The current transformer on the tank's electric element.
class TankElectricityMeter : public ElectricityMeter {
 public:
  TankElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name);

 protected:
  int getCtHighRange() const override;
  int getCircuitVoltage() const override;
};

#endif
