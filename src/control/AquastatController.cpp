/*
 * Reads the relay's settings afresh on each call, looks up the chosen sensor and switches the
 * relay. The checks run in a fixed order: a missing sensor, inverted limits, the low limit, then
 * the hysteresis band. Nothing is remembered between passes except the relay's own state.
 */
#include "src/control/AquastatController.h"

#include <iostream>
#include <string>

#include "src/app/Zephyrix.h"
#include "src/control/ControlSensors.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/Settings.h"

namespace {
struct AquastatParameters {
  float onTemperature;
  float offTemperature;
  float hysteresis;
  bool useThermostats;
  bool useThermostat[4];
  int sensorNumber;
  bool heating;
};

AquastatParameters parametersFor(Relay* relay) {
  OperationSettings* operation = application->getSettings()->getOperationSettings();
  // Any relay other than relay 2 gets relay three's settings.
  if (relay == application->getRelay(Zephyrix::RELAY2)) {
    RelayTwoSettings* s = operation->getRelayTwoSettings();
    return {static_cast<float>(s->getOnTemperature()),
            static_cast<float>(s->getOffTemperature()),
            static_cast<float>(s->getHysteresis()),
            s->isUseThermostats(),
            {s->isUseThermostat1(), s->isUseThermostat2(), s->isUseThermostat3(), s->isUseThermostat4()},
            s->getTemperatureSensorNumber(),
            s->getAquastatMode() == AQUASTAT_HEATING_MODE};
  }
  RelayThreeSettings* s = operation->getRelayThreeSettings();
  return {static_cast<float>(s->getAquastatOnTemperature()),
          static_cast<float>(s->getAquastatOffTemperature()),
          static_cast<float>(s->getAquastatHysteresis()),
          s->isAquastatUseThermostats(),
          {s->isUseThermostat1(), s->isUseThermostat2(), s->isUseThermostat3(), s->isUseThermostat4()},
          s->getAquastatTemperatureSensorNumber(),
          s->getAquastatMode() == AQUASTAT_HEATING_MODE};
}

bool thermostatDemand(const AquastatParameters& p) {
  for (int zone = Zephyrix::Z1; zone <= Zephyrix::Z4; ++zone) {
    // One enabled zone that is calling is enough to give demand.
    if (p.useThermostat[zone] && application->getThermostat(zone)->isActive()) return true;
  }
  return false;
}
}  // namespace

void AquastatController::run(Relay* relay) {
  AquastatParameters p = parametersFor(relay);
  TemperatureSensor* sensor = ControlSensors::temperatureSensor(p.sensorNumber, relay->getName() + " aquastat");
  // A sensor number that names no sensor leaves the relay open.
  if (sensor == nullptr) {
    relay->open();
    return;
  }
  float temperature = sensor->getTemperature(false);
  // Only consulted when the thermostats are in use.
  bool demand = p.useThermostats && thermostatDemand(p);

  if (p.offTemperature > p.onTemperature) {
    // This repeats on every pass while the limits stay inverted.
    std::cerr << "ERROR: Aquastat for relay " << relay->getName() << ", low limit temp > high limit temp." << std::endl;
    relay->open();
    return;
  }
  // The low limit wins over the mode and the thermostats, in cooling mode too.
  if (temperature < p.offTemperature) {
    relay->close();
    return;
  }
  bool demandAllows = !p.useThermostats || demand;
  if (relay->isOpen()) {
    bool pastSwitchOn =
        p.heating ? p.onTemperature - p.hysteresis > temperature : p.onTemperature + p.hysteresis < temperature;
    if (pastSwitchOn && demandAllows) relay->close();
  } else {
    bool pastSwitchOff = p.heating ? temperature > p.onTemperature : temperature < p.onTemperature;
    // A zone that stops calling opens the relay at once, whatever the temperature.
    if (pastSwitchOff || !demandAllows) relay->open();
  }
}
