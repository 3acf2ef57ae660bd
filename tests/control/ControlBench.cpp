/*
 * Gives the tests one simulated controller: a board with files under a temporary directory, a
 * physical model on that board, a manual virtual clock and one Zephyrix application, all installed
 * into the process globals. reset puts those globals back and returns settings, relays, pumps,
 * thermostats, sensors, flow, status and time to fixed values for a system type. The setters then
 * change inputs through the board or the physical model, and the getters read the application's
 * relays and pumps.
 */
#include "ControlBench.h"

#include "platform/SpiBackend.h"
#include "platform/SystemRoot.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "src/sensors/GrundfosFlow.h"
#include "utils/Time.h"

namespace {
// The GPIO line for each zone, indexed by zone number, so zone must be 0 to 3.
const int THERMOSTAT_GPIOS[] = {45, 68, 23, 26};
// The reading reset writes to every sensor from T1 to T7.
const double NEUTRAL_TEMPERATURE = 70.0;
}  // namespace

const char* const ControlBench::TIME_ZONE = "XST8";

ControlBench& ControlBench::instance() {
  // Built on first use and shared by every test in the process.
  static ControlBench bench;
  return bench;
}

// Static so that reset can put them back into the globals.
VirtualClock* ControlBench::clock_ = nullptr;
Zephyrix* ControlBench::application_ = nullptr;

// board_ is built on directory_'s path and physical_ on board_, so they rely on that construction
// order.
ControlBench::ControlBench() : board_(directory_.path()), physical_(board_) {
  // Manual mode, so time moves only when it is set.
  clock_ = new VirtualClock(localTime(2026, 6, 17, 12, 0, 0), VirtualClock::Mode::MANUAL);
  BlackLib::setSystemRoot(board_.getRootDirectory());
  setCurrentClock(clock_);
  application_ = new Zephyrix();
  application = application_;
}

void ControlBench::reset(SystemSettings::SystemType type) {
  // Re-installed on every reset in case a test swapped the root, SPI backend, clock or
  // application.
  BlackLib::setSystemRoot(board_.getRootDirectory());
  BlackLib::registerSpiBackend(SimBoard::SPI_DEVICE_PATH, &board_.getAdc());
  setCurrentClock(clock_);
  application = application_;

  // Disabled so an override left by an earlier test cannot hold the outputs.
  if (application_->getOverrideController()->isEnabled()) application_->getOverrideController()->disable();
  Settings& s = settings();
  s.getSystemSettings()->setSystemType(type);
  // Re-applies the type's defaults, which is why tests change settings only after reset.
  s.updateDefaultsForSystemTypeChange();
  // The flow and pulse meters on the board are the ones the controller's
  // sensors are scaled for.
  physical_.setFittedSensorRanges(&application_->getGrundfosFlow()->getSensorRanges());

  for (int relay = Zephyrix::RELAY1; relay <= Zephyrix::RELAY3; ++relay) setRelay(relay, false);
  application_->getPump(Zephyrix::COLLECTOR_PUMP)->setPercentSpeed(VariableSpeedPump::OFF_SPEED);
  application_->getPump(Zephyrix::STORAGE_PUMP)->setPercentSpeed(VariableSpeedPump::OFF_SPEED);
  for (int zone = Zephyrix::Z1; zone <= Zephyrix::Z4; ++zone) setThermostat(zone, false);
  for (int sensor = Zephyrix::T1; sensor <= Zephyrix::T7; ++sensor) setTemperature(sensor, NEUTRAL_TEMPERATURE);
  setFlowInGallonsPerMinute(0.0);
  application_->setOperationStatus(Zephyrix::UNKNONW);
  setLocalTime(2026, 6, 17, 12, 0, 0);
}

void ControlBench::setTemperature(int sensorNumber, double farenheight) {
  // An ASSERT in a void helper ends only this call on failure; the calling test carries on.
  ASSERT_TRUE(physical_.setTemperatureInF(sensorNumber, farenheight)) << sensorNumber;
}

void ControlBench::setFlowInGallonsPerMinute(double gallonsPerMinute) {
  physical_.setFlowInGallonsPerMinute(gallonsPerMinute);
}

void ControlBench::setThermostat(int zone, bool closed) {
  // A closed contact pulls the line low.
  ASSERT_TRUE(board_.setGpioValue(THERMOSTAT_GPIOS[zone], closed ? 0 : 1));
  Thermostat* thermostat = application_->getThermostat(zone);
  // Takes SAMPLE_SIZE samples so all the thermostat's readings reflect the new level before the
  // next pass.
  for (int sample = 0; sample < Thermostat::SAMPLE_SIZE; ++sample) thermostat->doSample();
}

time_t ControlBench::localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // mkgmtime treats the fields as UTC; subtracting UTC_OFFSET_SECONDS then reads them as this
  // bench's local time.
  return Time::mkgmtime(&fields) - UTC_OFFSET_SECONDS;
}

void ControlBench::setLocalTime(int year, int month, int day, int hour, int minute, int second) {
  clock_->setTime(localTime(year, month, day, hour, minute, second));
}

bool ControlBench::isRelayClosed(int relay) { return application_->getRelay(relay)->isClosed(); }

void ControlBench::setRelay(int relay, bool closed) {
  if (closed) {
    application_->getRelay(relay)->close();
  } else {
    application_->getRelay(relay)->open();
  }
}

float ControlBench::pumpSpeed(int pump) { return application_->getPump(pump)->getPercentSpeed(); }
