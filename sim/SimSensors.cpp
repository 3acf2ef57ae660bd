/*
 * Turns physical quantities into the channel voltages, and flow into encoder counts, that the
 * simulated board presents to the controller, using the inverse functions of the controller's own
 * sensor classes. Scaling that depends on the fitted hardware (flow range, pyranometer constant,
 * transformer full scale) is read through fitted_ at each call, so a change made by
 * setFittedSensorRanges applies to the next value set.
 */
#include "sim/SimSensors.h"

#include "sim/SimBoard.h"
#include "src/sensors/Ads1286Format.h"
#include "src/sensors/ElectricityMeter.h"
#include "src/sensors/FixedSensorRanges.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorChannels.h"

namespace {
// The counter counts two edges per pulse of the meter.
constexpr long long COUNTS_PER_PULSE = 2;

bool isTemperatureSensor(int sensorNumber) {
  return sensorNumber >= 0 && sensorNumber < SensorChannels::TEMPERATURE_SENSOR_COUNT;
}

// Callers check isTemperatureSensor first. Indices below THERMISTOR_COUNT use the NTC thermistor's
// curve, and the rest use the transmitter's conversion.
bool isThermistor(int sensorNumber) { return sensorNumber < SensorChannels::THERMISTOR_COUNT; }
}  // namespace

// fitted_ is null only until the call below replaces it with the given ranges or the defaults, so
// the setters never read a null pointer.
SimSensors::SimSensors(SimBoard& board, const SensorRanges* fitted) : board_(board), fitted_(nullptr) {
  setFittedSensorRanges(fitted);
}

void SimSensors::setFittedSensorRanges(const SensorRanges* fitted) {
  fitted_ = fitted != nullptr ? fitted : &defaultSensorRanges();
}

bool SimSensors::setTemperatureInF(int sensorNumber, double farenheight) {
  if (!isTemperatureSensor(sensorNumber)) {
    return false;
  }
  // T1 with the collector stagnating above the thermistor's range still gets the voltage of the
  // true temperature; no clamp is applied here.
  double volts = isThermistor(sensorNumber) ? NtcThermistor::voltsForTemperatureInF(farenheight)
                                            : GrundfosTemperature::voltsForTemperatureInF(farenheight);
  return board_.setChannelVoltage(SensorChannels::TEMPERATURE[sensorNumber], volts);
}

bool SimSensors::setLeadFault(int sensorNumber, LeadFault fault) {
  if (!isTemperatureSensor(sensorNumber)) {
    return false;
  }
  // An open thermistor leaves the divider's top resistor pulling the input to
  // the supply; a transmitter with an open lead drives nothing.
  bool fullScale = fault == OPEN_LEAD && isThermistor(sensorNumber);
  return board_.setChannelVoltage(SensorChannels::TEMPERATURE[sensorNumber],
                                  fullScale ? Ads1286Format::REFERENCE_VOLTS : 0.0);
}

void SimSensors::setFlowInGallonsPerMinute(double gallonsPerMinute) {
  // The gallons are narrowed to float for the shared converter before they go on as liters.
  setFlowInLitersPerMinute(FlowSensor::convertGallonsToLiters(static_cast<float>(gallonsPerMinute)));
}

void SimSensors::setFlowInLitersPerMinute(double litersPerMinute) {
  // The fitted low and high flow range set the voltage span, so the same flow gives different
  // voltages on different settings.
  board_.setChannelVoltage(SensorChannels::VFS_FLOW,
                           GrundfosFlow::voltsForLitersPerMinute(litersPerMinute, fitted_->getGrundfosFlowLowRange(),
                                                                 fitted_->getGrundfosFlowHighRange()));
}

void SimSensors::setPressureInPsi(double psi) {
  board_.setChannelVoltage(SensorChannels::TERMINAL_PIN_3, GrundfosPressure::voltsForPressureInPsi(psi));
}

void SimSensors::setIrradiance(PyranometerPin pin, double wattsPerSquareMeter) {
  // Both pyranometer pins are shared with other sensors, so this overwrites any pressure, current
  // or T7 value on that pin.
  board_.setChannelVoltage(pin == PYRANOMETER_PIN_3 ? SensorChannels::TERMINAL_PIN_3 : SensorChannels::TERMINAL_PIN_4,
                           Pyranometer::voltsForIrradiance(wattsPerSquareMeter, fitted_->getPyranmometerConstant()));
}

void SimSensors::setCurrent(CurrentTransformer transformer, double amperes) {
  bool main = transformer == MAIN_CIRCUIT;
  // Each transformer has its own full scale: the main circuit's drives pin 3 and the tank
  // element's drives pin 4.
  int ctHighRange = main ? fitted_->getMainCircuitCtHighRange() : fitted_->getTankElementCtHighRange();
  board_.setChannelVoltage(main ? SensorChannels::TERMINAL_PIN_3 : SensorChannels::TERMINAL_PIN_4,
                           ElectricityMeter::voltsForCurrent(amperes, ctHighRange));
}

bool SimSensors::addFlowPulses(long long pulses) {
  long long count = 0;
  // Reads the counter and writes it back increased by two counts per pulse, so a count of 10 plus
  // 3 pulses becomes 16. A failed read skips the write and returns false.
  return board_.getEqepPosition(&count) && board_.setEqepPosition(count + pulses * COUNTS_PER_PULSE);
}
