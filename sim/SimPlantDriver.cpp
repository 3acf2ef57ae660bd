#include "sim/SimPlantDriver.h"

#include <cmath>

#include "hal/BlackDefinitions.h"
#include "sim/SimBoard.h"
#include "sim/SolarPlant.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/SensorRanges.h"

namespace {

const int RELAY1_GPIO = 66;
const BlackLib::pwmName COLLECTOR_PUMP_PWM = BlackLib::P9_14;
// Contact inputs by scenario input: a closed contact (or a pressed button)
// pulls its line low.
const int THERMOSTAT_GPIOS[] = {45, 68, 23, 26};
const int ZCOM_GPIO = 46;
const int OPTION2_GPIO = 27;
const int BUTTON_S1_GPIO = 47;

}  // namespace

SimPlantDriver::SimPlantDriver(SimBoard& board, std::unique_ptr<SolarPlant> plant)
    : board_(board), sensors_(board), plant_(std::move(plant)) {}

SimPlantDriver::~SimPlantDriver() = default;

void SimPlantDriver::setInstallation(const Installation& installation) {
  installation_ = installation;
  sensors_.setFittedSensorRanges(installation.ranges);
}

void SimPlantDriver::applyInitialInputs() {
  // Every contact open, the button up.
  for (int gpio : THERMOSTAT_GPIOS) board_.setGpioValue(gpio, 1);
  for (int gpio : {ZCOM_GPIO, OPTION2_GPIO, BUTTON_S1_GPIO}) board_.setGpioValue(gpio, 1);
  for (int sensor = 0; sensor < 7; ++sensor) {
    sensors_.setTemperatureInF(sensor, MANUAL_TEMPERATURE_IN_F);
  }
  sensors_.setFlowInGallonsPerMinute(0.0);
  writePlantInputs();
}

void SimPlantDriver::step(double elapsedInSeconds, double timeOfDayInSeconds) {
  if (plant_ != nullptr && elapsedInSeconds > 0.0) {
    SolarPlant::Inputs inputs;
    inputs.elapsedInSeconds = elapsedInSeconds;
    inputs.timeOfDayInSeconds = timeOfDayInSeconds;
    inputs.relay1Closed = isRelay1Closed();
    inputs.collectorPumpSpeedUsed = installation_.collectorPumpSpeedUsed;
    inputs.collectorPumpPercent = getCollectorPumpPercent();
    plant_->step(inputs);
    writePlantInputs();
  }
  countPulses(elapsedInSeconds);
}

void SimPlantDriver::writePlantInputs() {
  if (plant_ == nullptr) {
    return;
  }
  setTemperature(0, plant_->getCollectorTemperatureInF());
  setTemperature(1, plant_->getTankBottomTemperatureInF());
  setTemperature(2, plant_->getTankTopTemperatureInF());
  double flow = plant_->getLoopFlowInGallonsPerMinute();
  if (!held_[VFS_WIRE]) sensors_.setFlowInGallonsPerMinute(flow);
  if (!held_[PULSE_WIRE]) pulseFlowInGallonsPerMinute_ = flow;
  double irradiance = plant_->getIrradianceInWattsPerSquareMeter();
  if (installation_.pyranometerOnPin3 && !held_[PIN_3_WIRE]) {
    sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, irradiance);
  }
  if (installation_.pyranometerOnPin4 && !held_[PIN_4_WIRE]) {
    sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_4, irradiance);
  }
  std::lock_guard<std::mutex> lock(plantStateMutex_);
  plantState_.collectorTemperatureInF = plant_->getCollectorTemperatureInF();
  plantState_.tankBottomTemperatureInF = plant_->getTankBottomTemperatureInF();
  plantState_.tankTopTemperatureInF = plant_->getTankTopTemperatureInF();
  plantState_.heatDeliveredInBtu = plant_->getHeatDeliveredInBtu();
}

void SimPlantDriver::setTemperature(int sensorNumber, double temperatureInF) {
  if (!held_[sensorNumber]) {
    sensors_.setTemperatureInF(sensorNumber, temperatureInF);
  }
}

void SimPlantDriver::countPulses(double elapsedInSeconds) {
  if (elapsedInSeconds <= 0.0) {
    return;
  }
  int pulsesPerGallon = installation_.ranges != nullptr ? installation_.ranges->getPulsesPerGallon() : 10;
  pulsesNotCounted_ += PulseFlow::pulsesForFlow(pulseFlowInGallonsPerMinute_, elapsedInSeconds, pulsesPerGallon);
  double whole = std::floor(pulsesNotCounted_);
  if (whole >= 1.0 && sensors_.addFlowPulses(static_cast<long long>(whole))) {
    pulsesNotCounted_ -= whole;
  }
}

SimPlantDriver::Wire SimPlantDriver::wireOf(const Scenario::Step& step) {
  switch (step.input) {
    case Scenario::Input::TEMPERATURE:
      return step.index == 6 ? PIN_4_WIRE : static_cast<Wire>(step.index);
    case Scenario::Input::VFS_FLOW:
      return VFS_WIRE;
    case Scenario::Input::PULSE_FLOW:
      return PULSE_WIRE;
    case Scenario::Input::PYRANOMETER_PIN4:
    case Scenario::Input::TANK_CT:
      return PIN_4_WIRE;
    default:
      return PIN_3_WIRE;
  }
}

void SimPlantDriver::apply(const Scenario::Step& step) {
  const double* number = std::get_if<double>(&step.value);
  const Scenario::State* state = std::get_if<Scenario::State>(&step.value);
  switch (step.input) {
    case Scenario::Input::THERMOSTAT:
      board_.setGpioValue(THERMOSTAT_GPIOS[step.index], *state == Scenario::State::CLOSED ? 0 : 1);
      return;
    case Scenario::Input::ZCOM:
      board_.setGpioValue(ZCOM_GPIO, *state == Scenario::State::CLOSED ? 0 : 1);
      return;
    case Scenario::Input::OPTION2:
      board_.setGpioValue(OPTION2_GPIO, *state == Scenario::State::CLOSED ? 0 : 1);
      return;
    case Scenario::Input::BUTTON_S1:
      board_.setGpioValue(BUTTON_S1_GPIO, *state == Scenario::State::PRESS ? 0 : 1);
      return;
    default:
      break;
  }
  held_[wireOf(step)] = true;
  switch (step.input) {
    case Scenario::Input::TEMPERATURE:
      if (number != nullptr) {
        sensors_.setTemperatureInF(step.index, *number);
      } else {
        sensors_.setLeadFault(step.index,
                              *state == Scenario::State::OPEN ? SimSensors::OPEN_LEAD : SimSensors::SHORTED_LEAD);
      }
      break;
    case Scenario::Input::VFS_FLOW:
      sensors_.setFlowInGallonsPerMinute(*number);
      break;
    case Scenario::Input::PULSE_FLOW:
      pulseFlowInGallonsPerMinute_ = *number;
      break;
    case Scenario::Input::PRESSURE:
      sensors_.setPressureInPsi(*number);
      break;
    case Scenario::Input::PYRANOMETER_PIN3:
      sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, *number);
      break;
    case Scenario::Input::PYRANOMETER_PIN4:
      sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_4, *number);
      break;
    case Scenario::Input::MAIN_CT:
      sensors_.setCurrent(SimSensors::MAIN_CIRCUIT, *number);
      break;
    case Scenario::Input::TANK_CT:
      sensors_.setCurrent(SimSensors::TANK_ELEMENT, *number);
      break;
    default:
      break;
  }
}

PassRecord::Plant SimPlantDriver::getPlantState() const {
  std::lock_guard<std::mutex> lock(plantStateMutex_);
  return plantState_;
}

bool SimPlantDriver::isRelay1Closed() const { return board_.getGpioValue(RELAY1_GPIO) == 1; }

double SimPlantDriver::getCollectorPumpPercent() const {
  long long period = board_.getPwmPeriodInNanoseconds(COLLECTOR_PUMP_PWM);
  long long duty = board_.getPwmDutyInNanoseconds(COLLECTOR_PUMP_PWM);
  if (!board_.isPwmRunning(COLLECTOR_PUMP_PWM) || period <= 0 || duty < 0 || duty > period) {
    return 0.0;
  }
  // The pump-speed outputs are wired inverted: full speed is duty 0.
  return 100.0 * (1.0 - static_cast<double>(duty) / static_cast<double>(period));
}
