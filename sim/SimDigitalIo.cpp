/*
 * Maps the controller's contacts and outputs onto GPIO line levels and PWM readings of the
 * simulated board through fixed pin tables: four thermostats, the ZCOM and Option 2 jumpers,
 * button S1, three relays and two pump outputs. The setters write a level through the board, and
 * the readers derive relay state and pump speed from the board's stored values.
 */
#include "sim/SimDigitalIo.h"

#include <array>

#include "sim/SimBoard.h"

namespace {
// Board wiring of the contacts and outputs.
const std::array<int, 4> THERMOSTAT_GPIOS{45, 68, 23, 26};
const int ZCOM_GPIO = 46;
const int OPTION2_GPIO = 27;
const int BUTTON_S1_GPIO = 47;
const std::array<int, 3> RELAY_GPIOS{66, 67, 69};
const std::array<BlackLib::pwmName, 2> PUMP_PWMS{BlackLib::P9_14, BlackLib::P9_16};

// A closed contact pulls its line low, so true gives level 0 and false gives level 1.
int lineLevel(bool pulledLow) { return pulledLow ? 0 : 1; }
}  // namespace

SimDigitalIo::SimDigitalIo(SimBoard& board) : board_(board) {}

void SimDigitalIo::releaseAllContacts() {
  for (int zone = 0; zone < static_cast<int>(THERMOSTAT_GPIOS.size()); ++zone) {
    setThermostatClosed(zone, false);
  }
  setZcomSelected(false);
  setOption2Closed(false);
  setButtonS1Pressed(false);
}

bool SimDigitalIo::setThermostatClosed(int zone, bool closed) {
  if (zone < 0 || zone >= static_cast<int>(THERMOSTAT_GPIOS.size())) {
    return false;
  }
  return board_.setGpioValue(THERMOSTAT_GPIOS[zone], lineLevel(closed));
}

void SimDigitalIo::setZcomSelected(bool closed) { board_.setGpioValue(ZCOM_GPIO, lineLevel(closed)); }

void SimDigitalIo::setOption2Closed(bool closed) { board_.setGpioValue(OPTION2_GPIO, lineLevel(closed)); }

void SimDigitalIo::setButtonS1Pressed(bool pressed) { board_.setGpioValue(BUTTON_S1_GPIO, lineLevel(pressed)); }

bool SimDigitalIo::isRelayClosed(int relay) const {
  if (relay < 0 || relay >= static_cast<int>(RELAY_GPIOS.size())) {
    return false;
  }
  // Only level 1 counts as closed; any other value reports the relay open.
  return board_.getGpioValue(RELAY_GPIOS[relay]) == 1;
}

double SimDigitalIo::getPumpSpeedInPercent(int pump) const {
  if (pump < 0 || pump >= static_cast<int>(PUMP_PWMS.size())) {
    return -1.0;
  }
  long long period = board_.getPwmPeriodInNanoseconds(PUMP_PWMS[pump]);
  long long duty = board_.getPwmDutyInNanoseconds(PUMP_PWMS[pump]);
  // A period of zero or less would make the division meaningless, so it returns -1, as a negative
  // duty does.
  if (period <= 0 || duty < 0) {
    return -1.0;
  }
  // The pump outputs are wired inverted: the duty file holds the part of the
  // period the pump is not driven.
  return (1.0 - static_cast<double>(duty) / static_cast<double>(period)) * 100.0;
}
