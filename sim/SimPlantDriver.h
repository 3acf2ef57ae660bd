#ifndef ZEPHYRIX_SIM_SIMPLANTDRIVER_H
#define ZEPHYRIX_SIM_SIMPLANTDRIVER_H

#include <array>
#include <memory>
#include <mutex>

#include "sim/PassRecord.h"
#include "sim/Scenario.h"
#include "sim/SimDigitalIo.h"
#include "sim/SimSensors.h"

class SimBoard;
class SolarPlant;
class SensorRanges;

// Puts the physical world on the simulated board's inputs: each step it
// reads relay 1 and the collector pump output from the board, as the real
// pump and relay see them, steps the plant, and writes the plant's
// temperatures (T1 collector, T2 tank bottom, T3 tank top, T6 the loop's
// supply from the tank bottom), loop flow (both flow meters) and irradiance
// (on the pyranometer pins the settings name) through the sensors' inverse
// conversions. Without a plant (the manual plant) the inputs keep what the
// scenario last set.
//
// A scenario step sets one input and holds its wire from then on: the plant
// no longer drives it. The wires of terminal pins 3 and 4 carry several
// sensors (pin 3: pressure, pyranometer 3, main CT; pin 4: T7, pyranometer 4,
// tank CT); a step on any of them holds the whole pin.
//
// The plant's collector can stagnate near 370 F, above what the T1
// thermistor can read (350 F): the board shows the true temperature's
// voltage, as the real sensor would, and the controller sees T1 out of range
// until the collector cools.
//
// step() and apply() run on the simulator's thread; getPlantState() may be
// called from any thread.
class SimPlantDriver {
 public:
  // What the installation has fitted, as the controller's settings say. The
  // simulator reads it from the settings before each step, so the board and
  // the settings agree.
  struct Installation {
    bool collectorPumpSpeedUsed = false;
    bool pyranometerOnPin3 = false;
    bool pyranometerOnPin4 = false;
    // Flow range, pulses per gallon, pyranometer constant, CT ranges; not
    // owned; nullptr for the sensors' defaults.
    const SensorRanges* ranges = nullptr;
  };

  // The manual plant's temperatures before the scenario sets them.
  static constexpr double MANUAL_TEMPERATURE_IN_F = 70.0;

  // plant: nullptr for the manual plant.
  SimPlantDriver(SimBoard& board, std::unique_ptr<SolarPlant> plant);
  ~SimPlantDriver();
  SimPlantDriver(const SimPlantDriver&) = delete;
  SimPlantDriver& operator=(const SimPlantDriver&) = delete;

  void setInstallation(const Installation& installation);
  // The inputs at the start of the run, before the controller reads them.
  void applyInitialInputs();
  // elapsedInSeconds of simulated time ending at the local timeOfDayInSeconds.
  void step(double elapsedInSeconds, double timeOfDayInSeconds);
  void apply(const Scenario::Step& step);
  // Whether the step sets a sensor input, whose signal depends on the
  // installation's scaling; contacts, the button and the media do not.
  static bool isScaled(const Scenario::Step& step);

  bool hasPlant() const { return plant_ != nullptr; }
  PassRecord::Plant getPlantState() const;

 private:
  // The board wires a scenario step can hold.
  enum Wire {
    T1_WIRE,
    T2_WIRE,
    T3_WIRE,
    T4_WIRE,
    T5_WIRE,
    T6_WIRE,
    PIN_4_WIRE,
    VFS_WIRE,
    PULSE_WIRE,
    PIN_3_WIRE,
    WIRE_COUNT
  };

  bool isRelay1Closed() const;
  // The collector pump's speed output in percent; 0 when it cannot be read.
  double getCollectorPumpPercent() const;
  void writePlantInputs();
  void setTemperature(int sensorNumber, double temperatureInF);
  void countPulses(double elapsedInSeconds);
  static Wire wireOf(const Scenario::Step& step);

  SimSensors sensors_;
  SimDigitalIo digitalIo_;
  std::unique_ptr<SolarPlant> plant_;
  Installation installation_;
  std::array<bool, WIRE_COUNT> held_{};
  // The pulse meter's flow, turned into counts every step.
  double pulseFlowInGallonsPerMinute_ = 0.0;
  double pulsesNotCounted_ = 0.0;
  mutable std::mutex plantStateMutex_;
  PassRecord::Plant plantState_;
};

#endif
