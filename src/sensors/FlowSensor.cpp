/*
 * Reading a value does not touch the running average. Litres and gallons are converted both ways
 * with a single factor.
 */
#include "src/sensors/FlowSensor.h"

namespace {
constexpr float GALLONS_PER_LITER = 0.264172f;
}

FlowSensor::FlowSensor(const std::string& name) : Sensor(name) {}

float FlowSensor::getValue() { return getFlowRateInGallonsPerMinute(false); }

void FlowSensor::updateReading() {}

float FlowSensor::convertLitersToGallons(float liters) { return liters * GALLONS_PER_LITER; }

float FlowSensor::convertGallonsToLiters(float gallons) { return gallons / GALLONS_PER_LITER; }
