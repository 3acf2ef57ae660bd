/*
 * Puts the relay and pump outputs into their idle state: the relays opened and the pumps disabled.
 * The standalone apply builds its own pin, relay and pump objects for the pins listed in
 * RELAY_PINS and PUMP_PWMS. It then passes them to the second apply, which a running application
 * also calls with its own objects.
 */
#include "src/app/SafeOutputs.h"

#include <memory>
#include <string>

#include "hal/BlackGPIO.h"
#include "hal/BlackPWM.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"

const BlackLib::gpioName SafeOutputs::RELAY_PINS[3] = {BlackLib::GPIO_66, BlackLib::GPIO_67, BlackLib::GPIO_69};
const BlackLib::pwmName SafeOutputs::PUMP_PWMS[2] = {BlackLib::P9_14, BlackLib::P9_16};

void SafeOutputs::apply() {
  // Owned here and freed on return: this runs as its own short process.
  std::vector<std::unique_ptr<BlackLib::BlackGPIO>> relayLines;
  std::vector<std::unique_ptr<Relay>> relays;
  for (BlackLib::gpioName pin : RELAY_PINS) {
    // Built low: the line is never driven high on the way.
    relayLines.push_back(std::make_unique<BlackLib::BlackGPIO>(pin, BlackLib::low, BlackLib::SecureMode));
    // Named "Relay 1".."Relay 3" from the count before the push; the relay gets a pointer to a
    // line owned by relayLines, which lives until return.
    relays.push_back(std::make_unique<Relay>(relayLines.back().get(), "Relay " + std::to_string(relays.size() + 1)));
  }
  std::vector<std::unique_ptr<BlackLib::BlackPWM>> pumpSignals;
  std::vector<std::unique_ptr<VariableSpeedPump>> pumps;
  for (BlackLib::pwmName pwm : PUMP_PWMS) {
    pumpSignals.push_back(std::make_unique<BlackLib::BlackPWM>(pwm));
    pumps.push_back(std::make_unique<VariableSpeedPump>(pumpSignals.back().get(), "Pump"));
  }
  std::vector<Relay*> relayViews;
  for (const auto& relay : relays) relayViews.push_back(relay.get());
  std::vector<VariableSpeedPump*> pumpViews;
  for (const auto& pump : pumps) pumpViews.push_back(pump.get());
  // The owning vectors outlive this call, so the raw views stay valid throughout.
  apply(relayViews, pumpViews);
}

void SafeOutputs::apply(const std::vector<Relay*>& relays, const std::vector<VariableSpeedPump*>& pumps) {
  // Every relay is opened before any pump is disabled; the vectors stay owned by the caller.
  for (Relay* relay : relays) {
    relay->open();
  }
  for (VariableSpeedPump* pump : pumps) {
    pump->disable();
  }
}
