/*
 * Couples an optional simulated plant to the board's inputs. step() reads relay 1 and the
 * collector pump's duty from the board, advances the plant, and then writePlantInputs() puts the
 * plant's values back as sensor inputs. The held_ array, indexed by Wire, is the state shared
 * between apply(), which sets entries, and writePlantInputs(), which skips any held wire. Pulse
 * flow accumulates as fractional pulses and reaches the board's counter in whole pulses. A
 * snapshot for other threads is copied under plantStateMutex_.
 */
#include "sim/SimPlantDriver.h"

#include <algorithm>
#include <cmath>

#include "sim/SimBoard.h"
#include "sim/SolarPlant.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/SensorRanges.h"

SimPlantDriver::SimPlantDriver(SimBoard& board, std::unique_ptr<SolarPlant> plant)
    : sensors_(board), digitalIo_(board), plant_(std::move(plant)) {}

SimPlantDriver::~SimPlantDriver() = default;

void SimPlantDriver::setInstallation(const Installation& installation) {
  installation_ = installation;
  // The sensors keep this pointer, so the ranges must stay alive while they are in use; nullptr
  // falls back to the sensors' defaults.
  sensors_.setFittedSensorRanges(installation.ranges);
}

void SimPlantDriver::applyInitialInputs() {
  digitalIo_.releaseAllContacts();
  // All seven temperature inputs, T1 to T7, start at MANUAL_TEMPERATURE_IN_F. When a plant exists,
  // writePlantInputs then overwrites T1, T2, T3 and T6 unless those wires are held.
  for (int sensor = 0; sensor < 7; ++sensor) {
    sensors_.setTemperatureInF(sensor, MANUAL_TEMPERATURE_IN_F);
  }
  sensors_.setFlowInGallonsPerMinute(0.0);
  writePlantInputs();
}

void SimPlantDriver::step(double elapsedInSeconds, double timeOfDayInSeconds) {
  // Zero or negative elapsed time leaves the plant untouched. The relay and pump are read before
  // the plant steps, so the plant reacts to what the controller last drove.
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
  // Pulses are counted even without a plant, so a PULSE_FLOW step still produces counts on the
  // manual plant.
  countPulses(elapsedInSeconds);
}

void SimPlantDriver::writePlantInputs() {
  if (plant_ == nullptr) {
    return;
  }
  setTemperature(0, plant_->getCollectorTemperatureInF());
  setTemperature(1, plant_->getTankBottomTemperatureInF());
  setTemperature(2, plant_->getTankTopTemperatureInF());
  // T6, the energy meter's cold sensor, sits on the loop's supply to the
  // collectors, which leaves the bottom of the tank.
  setTemperature(5, plant_->getTankBottomTemperatureInF());
  double flow = plant_->getLoopFlowInGallonsPerMinute();
  // Both flow meters get the same loop flow, and each is skipped once a scenario step has held its
  // wire.
  if (!held_[VFS_WIRE]) sensors_.setFlowInGallonsPerMinute(flow);
  if (!held_[PULSE_WIRE]) pulseFlowInGallonsPerMinute_ = flow;
  double irradiance = plant_->getIrradianceInWattsPerSquareMeter();
  // Irradiance goes only to pins the installation says carry a pyranometer, so the current
  // transformers and pressure sensor on a pin without one keep what the scenario set.
  if (installation_.pyranometerOnPin3 && !held_[PIN_3_WIRE]) {
    sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, irradiance);
  }
  if (installation_.pyranometerOnPin4 && !held_[PIN_4_WIRE]) {
    sensors_.setIrradiance(SimSensors::PYRANOMETER_PIN_4, irradiance);
  }
  // Only the snapshot is locked; the sensor writes above stay on the simulator's thread.
  std::lock_guard<std::mutex> lock(plantStateMutex_);
  plantState_.collectorTemperatureInF = plant_->getCollectorTemperatureInF();
  plantState_.tankBottomTemperatureInF = plant_->getTankBottomTemperatureInF();
  plantState_.tankTopTemperatureInF = plant_->getTankTopTemperatureInF();
  plantState_.heatDeliveredInBtu = plant_->getHeatDeliveredInBtu();
}

void SimPlantDriver::setTemperature(int sensorNumber, double temperatureInF) {
  // sensorNumber indexes held_ directly, which works because T1_WIRE to T6_WIRE are 0 to 5; the
  // callers here pass only 0, 1, 2 and 5.
  if (!held_[sensorNumber]) {
    sensors_.setTemperatureInF(sensorNumber, temperatureInF);
  }
}

void SimPlantDriver::countPulses(double elapsedInSeconds) {
  if (elapsedInSeconds <= 0.0) {
    return;
  }
  // Without fitted ranges, 10 pulses per gallon are assumed.
  int pulsesPerGallon = installation_.ranges != nullptr ? installation_.ranges->getPulsesPerGallon() : 10;
  pulsesNotCounted_ += PulseFlow::pulsesForFlow(pulseFlowInGallonsPerMinute_, elapsedInSeconds, pulsesPerGallon);
  // Example: 0.3 pulses per step accumulate to 0.3, 0.6, 0.9 and then 1.2. At 1.2 one pulse is
  // added and 0.2 carries over. If the counter cannot be updated, the whole part stays and is
  // tried again next step.
  double whole = std::floor(pulsesNotCounted_);
  if (whole >= 1.0 && sensors_.addFlowPulses(static_cast<long long>(whole))) {
    pulsesNotCounted_ -= whole;
  }
}

SimPlantDriver::Wire SimPlantDriver::wireOf(const Scenario::Step& step) {
  switch (step.input) {
    case Scenario::Input::TEMPERATURE:
      // T1 to T6 map by index to their own wires, and index 6, T7, shares terminal pin 4. The
      // default returns pin 3, the wire of PRESSURE, PYRANOMETER_PIN3 and MAIN_CT.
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

bool SimPlantDriver::isScaled(const Scenario::Step& step) {
  switch (step.input) {
    case Scenario::Input::THERMOSTAT:
    case Scenario::Input::ZCOM:
    case Scenario::Input::OPTION2:
    case Scenario::Input::BUTTON_S1:
    case Scenario::Input::MEDIA:
      return false;
    default:
      return true;
  }
}

void SimPlantDriver::apply(const Scenario::Step& step) {
  const double* number = std::get_if<double>(&step.value);
  const Scenario::State* state = std::get_if<Scenario::State>(&step.value);
  // value holds either a number or a State. CLOSED and PRESS count as closed; any other state, or
  // a number, counts as open.
  bool closed = state != nullptr && (*state == Scenario::State::CLOSED || *state == Scenario::State::PRESS);
  switch (step.input) {
    case Scenario::Input::THERMOSTAT:
      digitalIo_.setThermostatClosed(step.index, closed);
      return;
    case Scenario::Input::ZCOM:
      digitalIo_.setZcomSelected(closed);
      return;
    case Scenario::Input::OPTION2:
      digitalIo_.setOption2Closed(closed);
      return;
    case Scenario::Input::BUTTON_S1:
      digitalIo_.setButtonS1Pressed(closed);
      return;
    default:
      break;
  }
  // The wire is marked held before its value is written, so every later writePlantInputs leaves it
  // alone for the rest of the run.
  held_[wireOf(step)] = true;
  switch (step.input) {
    case Scenario::Input::TEMPERATURE:
      if (number != nullptr) {
        sensors_.setTemperatureInF(step.index, *number);
      } else {
        // With no number the step carries a State: OPEN gives an open lead, and any other state
        // gives a shorted one.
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

bool SimPlantDriver::isRelay1Closed() const { return digitalIo_.isRelayClosed(0); }

// A reading of -1 from an unreadable or invalid PWM is clamped to 0 before it reaches the plant.
double SimPlantDriver::getCollectorPumpPercent() const { return std::max(0.0, digitalIo_.getPumpSpeedInPercent(0)); }
