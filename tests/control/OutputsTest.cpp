#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "hal/BlackGPIO.h"
#include "hal/BlackPWM.h"
#include "sim/SimDigitalIo.h"
#include "src/control/Option.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "support/BoardSandbox.h"
#include "support/Sandbox.h"

using namespace BlackLib;

namespace {

class OutputsTest : public ::testing::Test {
 protected:
  OutputsTest() { io_.releaseAllContacts(); }

  BoardSandbox sandbox_;
  SimDigitalIo io_{sandbox_.board()};
};

TEST_F(OutputsTest, RelayStartsOpenAndReportsTheLineItReadsBack) {
  sandbox_.board().setGpioValue(67, 1);
  BlackGPIO line(GPIO_67, output, SecureMode);
  Relay relay(&line, "Relay 2");
  EXPECT_FALSE(io_.isRelayClosed(1));
  EXPECT_TRUE(relay.isOpen());
  EXPECT_EQ("OFF", relay.getValueAsString());

  relay.close();
  EXPECT_TRUE(io_.isRelayClosed(1));
  EXPECT_TRUE(relay.isClosed());
  EXPECT_EQ("ON", relay.getValueAsString());

  // Whatever drives the line, the relay reports the line.
  sandbox_.board().setGpioValue(67, 0);
  EXPECT_EQ("OFF", relay.getValueAsString());
  relay.close();
  relay.open();
  EXPECT_FALSE(io_.isRelayClosed(1));

  // A line that cannot be read is not a load that is on.
  relay.close();
  std::filesystem::remove(sandbox_.file("/sys/class/gpio/gpio67/value"));
  EXPECT_FALSE(relay.isClosed());
  EXPECT_EQ("OFF", relay.getValueAsString());
}

TEST_F(OutputsTest, PumpStartsRunningAtZeroAndSaturatesItsSpeed) {
  BlackPWM pwm(P9_16);
  pwm.setRunState(stop);
  pwm.setPeriodTime(1, millisecond);
  pwm.setDutyPercent(60.0f);
  VariableSpeedPump pump(&pwm, "Storage Pump");
  EXPECT_TRUE(sandbox_.board().isPwmRunning(P9_16));
  EXPECT_TRUE(pump.isEnabled());
  EXPECT_EQ(500000, sandbox_.board().getPwmPeriodInNanoseconds(P9_16));
  EXPECT_DOUBLE_EQ(0.0, io_.getPumpSpeedInPercent(1));

  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    float requested;
    double expected;
  };
  // Each case follows one that left a different speed behind.
  for (Case c : std::vector<Case>{{100.0f, 100.0},
                                  {37.5f, 37.5},
                                  {150.0f, 100.0},
                                  {-5.0f, 0.0},
                                  {0.1f, 0.1},
                                  {notANumber, 0.0},
                                  {infinity, 100.0},
                                  {-infinity, 0.0}}) {
    pump.setPercentSpeed(c.requested);
    EXPECT_NEAR(c.expected, io_.getPumpSpeedInPercent(1), 1e-3) << c.requested;
    EXPECT_NEAR(c.expected, pump.getPercentSpeed(), 1e-3) << c.requested;
    EXPECT_NEAR(c.expected * VariableSpeedPump::MA_PER_PERCENT, pump.getCurrent(), 2e-3) << c.requested;
  }

  // Every speed is set on a 500 us period, whatever the channel had.
  pwm.setPeriodTime(1, millisecond);
  pump.setPercentSpeed(25.0f);
  EXPECT_EQ(500000, sandbox_.board().getPwmPeriodInNanoseconds(P9_16));
  EXPECT_NEAR(25.0, io_.getPumpSpeedInPercent(1), 1e-3);

  // The speed is read back from the channel, not remembered.
  pwm.setDutyPercent(80.0f);
  EXPECT_NEAR(80.0f, pump.getPercentSpeed(), 1e-3);

  pump.disable();
  EXPECT_DOUBLE_EQ(0.0, io_.getPumpSpeedInPercent(1));
  EXPECT_TRUE(pump.isEnabled());
}

TEST_F(OutputsTest, ThermostatCallsWhileAnyOfTheLast64SamplesSawItClosed) {
  BlackGPIO line(GPIO_68, input, SecureMode);
  Thermostat zone(&line, "Z2");
  EXPECT_EQ("Z2", zone.getName());
  EXPECT_FALSE(zone.isActive());
  EXPECT_EQ("OFF", zone.getValueAsString());

  // Closures that land in different slots of the ring, round it several times.
  for (int openPassesBefore : {0, 1, 40, 63, 100}) {
    for (int pass = 0; pass < openPassesBefore; ++pass) {
      zone.doSample();
    }
    ASSERT_FALSE(zone.isActive());
    io_.setThermostatClosed(1, true);
    EXPECT_TRUE(zone.isClosed());
    EXPECT_FALSE(zone.isActive()) << "a contact counts once it is sampled";
    zone.doSample();
    io_.setThermostatClosed(1, false);
    EXPECT_TRUE(zone.isOpen());
    for (int pass = 1; pass < Thermostat::SAMPLE_SIZE; ++pass) {
      zone.doSample();
      ASSERT_TRUE(zone.isActive()) << openPassesBefore << " " << pass;
    }
    EXPECT_FLOAT_EQ(1.0f, zone.getValue());
    EXPECT_EQ("ON", zone.getValueAsString());
    zone.doSample();
    EXPECT_FALSE(zone.isActive()) << openPassesBefore;
    EXPECT_FLOAT_EQ(0.0f, zone.getValue());
  }

  // A line that cannot be read is an open contact, not a call.
  std::filesystem::remove(sandbox_.file("/sys/class/gpio/gpio68/value"));
  zone.doSample();
  EXPECT_FALSE(zone.isClosed());
}

TEST_F(OutputsTest, OptionReadsItsContact) {
  BlackGPIO line(GPIO_27, input, SecureMode);
  Option option(&line, "Option 2");
  EXPECT_TRUE(option.isOpen());
  EXPECT_FLOAT_EQ(0.0f, option.getValue());
  EXPECT_EQ("OFF", option.getValueAsString());
  io_.setOption2Closed(true);
  EXPECT_TRUE(option.isClosed());
  EXPECT_FLOAT_EQ(1.0f, option.getValue());
  EXPECT_EQ("ON", option.getValueAsString());
}

// The sampling thread fills the thermostat ring while the control thread
// reads it; the operation thread and an override request set the same pump
// while the status code reads it back. Readers only ever see whole values.
TEST_F(OutputsTest, SharedOutputsAndInputsStayWholeUnderConcurrentUse) {
  BlackGPIO zoneLine(GPIO_45, input, SecureMode);
  Thermostat zone(&zoneLine, "Z1");
  BlackPWM pwm(P9_14);
  VariableSpeedPump pump(&pwm, "Collector Pump");
  io_.setThermostatClosed(0, true);

  std::atomic<bool> writing{true};
  std::thread sampler([&] {
    for (int pass = 0; pass < 300; ++pass) zone.doSample();
  });
  std::vector<std::thread> writers;
  for (float speed : {30.0f, 70.0f}) {
    writers.emplace_back([&pump, speed] {
      for (int i = 0; i < 200; ++i) pump.setPercentSpeed(speed);
    });
  }
  std::thread reader([&] {
    while (writing.load()) {
      float speed = pump.getPercentSpeed();
      EXPECT_TRUE(std::fabs(speed) < 1e-3 || std::fabs(speed - 30.0f) < 1e-3 || std::fabs(speed - 70.0f) < 1e-3)
          << speed;
    }
  });
  bool activeSeen = false;
  while (!activeSeen) activeSeen = zone.isActive();
  sampler.join();
  for (std::thread& writer : writers) writer.join();
  writing.store(false);
  reader.join();
  EXPECT_TRUE(zone.isActive());
}

}  // namespace
