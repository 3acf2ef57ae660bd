/*
 * Asks the sensor ranges for the tank element's CT high range and voltage on every call, so a
 * settings change applies at the next reading.
 */
#include "src/sensors/TankElectricityMeter.h"

TankElectricityMeter::TankElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : ElectricityMeter(a2d, channel, name) {}

int TankElectricityMeter::getCtHighRange() const { return getSensorRanges().getTankElementCtHighRange(); }

int TankElectricityMeter::getCircuitVoltage() const { return getSensorRanges().getTankElementVoltage(); }
