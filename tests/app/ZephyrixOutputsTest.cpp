/*
 * Builds the application on a simulated board and checks each relay, pump, thermostat contact,
 * option contact and the button against the terminal that the simulated I/O helpers drive or read.
 * The override controller is then disabled, and all outputs must be switched off.
 */
#include <gtest/gtest.h>

#include "hal/BlackGPIO.h"
#include "sim/SimDigitalIo.h"
#include "src/app/Zephyrix.h"
#include "src/control/Option.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "support/BoardSandbox.h"

namespace {

// The application's relays, pumps and contacts sit on the terminals the
// simulated board's helpers drive and read.
TEST(ZephyrixOutputs, OutputsAndContactsAreWiredToTheirTerminals) {
  BoardSandbox sandbox;
  SimDigitalIo io(sandbox.board());
  io.releaseAllContacts();
  for (int gpio : {66, 67, 69}) sandbox.board().setGpioValue(gpio, 1);

  // The application object is never destroyed; held here it stays reachable.
  static Zephyrix* built = nullptr;
  testing::internal::CaptureStdout();
  built = new Zephyrix();
  // The constructor's console output is captured only to keep it out of the test log.
  testing::internal::GetCapturedStdout();
  Zephyrix& app = *built;

  const char* relayNames[] = {"Relay 1", "Relay 2", "Relay 3"};
  // relayNames is indexed by the relay constant, which requires RELAY1 to RELAY3 to be 0 to 2.
  for (int relay = Zephyrix::RELAY1; relay <= Zephyrix::RELAY3; ++relay) {
    EXPECT_EQ(relayNames[relay], app.getRelay(relay)->getName());
    EXPECT_FALSE(io.isRelayClosed(relay)) << relay;
    app.getRelay(relay)->close();
    // Closing one relay must close only that terminal, so swapped wiring between relays fails
    // here.
    for (int other = 0; other < app.getNumberOfRelays(); ++other) {
      EXPECT_EQ(other == relay, io.isRelayClosed(other)) << relay << " " << other;
    }
    app.getRelay(relay)->open();
  }

  const char* pumpNames[] = {"Collector Pump", "Storage Pump"};
  for (int pump : {Zephyrix::COLLECTOR_PUMP, Zephyrix::STORAGE_PUMP}) {
    EXPECT_EQ(pumpNames[pump], app.getPump(pump)->getName());
    EXPECT_TRUE(app.getPump(pump)->isEnabled());
    EXPECT_DOUBLE_EQ(0.0, io.getPumpSpeedInPercent(pump));
    // The pumps get different speeds, 40 % and 41 %, so two swapped PWM outputs would show up.
    app.getPump(pump)->setPercentSpeed(40.0f + pump);
    // The tolerance allows for rounding in the duty value that the pump writes.
    EXPECT_NEAR(40.0 + pump, io.getPumpSpeedInPercent(pump), 1e-3);
  }

  for (int zone = Zephyrix::Z1; zone <= Zephyrix::Z4; ++zone) {
    EXPECT_EQ("Z" + std::to_string(zone + 1), app.getThermostat(zone)->getName());
    io.setThermostatClosed(zone, true);
    // Only the closed zone may read closed, which catches swapped thermostat inputs.
    for (int other = Zephyrix::Z1; other <= Zephyrix::Z4; ++other) {
      EXPECT_EQ(other == zone, app.getThermostat(other)->isClosed()) << zone << " " << other;
    }
    io.setThermostatClosed(zone, false);
  }

  EXPECT_EQ("ZCOM Select", app.getZcomOption()->getName());
  EXPECT_EQ("Option 2", app.getOption2()->getName());
  io.setZcomSelected(true);
  EXPECT_TRUE(app.getZcomOption()->isClosed());
  EXPECT_FALSE(app.getOption2()->isClosed());
  io.setZcomSelected(false);
  io.setOption2Closed(true);
  EXPECT_FALSE(app.getZcomOption()->isClosed());
  EXPECT_TRUE(app.getOption2()->isClosed());

  // The button input is active low: it reads high when released and low when pressed.
  EXPECT_TRUE(app.getButtonGpio()->isHigh());
  io.setButtonS1Pressed(true);
  EXPECT_FALSE(app.getButtonGpio()->isHigh());

  // The override ends by switching off the application's own outputs.
  app.getRelay(Zephyrix::RELAY2)->close();
  testing::internal::CaptureStdout();
  app.getOverrideController()->disable();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(io.isRelayClosed(Zephyrix::RELAY2));
  EXPECT_DOUBLE_EQ(0.0, io.getPumpSpeedInPercent(Zephyrix::COLLECTOR_PUMP));
  EXPECT_DOUBLE_EQ(0.0, io.getPumpSpeedInPercent(Zephyrix::STORAGE_PUMP));
}

}  // namespace
