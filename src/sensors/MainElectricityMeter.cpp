/*
 * Reads the main circuit's transformer full scale and voltage from the sensor ranges on every
 * call, so changed settings take effect at the next update.
 */
#include "src/sensors/MainElectricityMeter.h"

MainElectricityMeter::MainElectricityMeter(AnalogInput* a2d, AnalogInput::Channel channel, const std::string& name)
    : ElectricityMeter(a2d, channel, name) {}

int MainElectricityMeter::getCtHighRange() const { return getSensorRanges().getMainCircuitCtHighRange(); }

int MainElectricityMeter::getCircuitVoltage() const { return getSensorRanges().getMainCircuitVoltage(); }
