#include <gtest/gtest.h>

#include "src/app/Zephyrix.h"
#include "support/BoardSandbox.h"

namespace {

TEST(ZephyrixBoard, ConstructorClaimsThePinsOfTheWiringTable) {
  BoardSandbox sandbox;
  SimBoard& board = sandbox.board();
  const std::string untouched = "not written\n";
  for (int gpio : SimBoard::gpioNumbers()) {
    writeWholeFile(sandbox.file("/sys/class/gpio/gpio" + std::to_string(gpio) + "/direction"), untouched);
  }
  writeWholeFile(sandbox.file("/sys/devices/ocp.3/pwm_test_P9_14.12/duty"), "250000\n");
  writeWholeFile(sandbox.file("/sys/devices/ocp.3/pwm_test_P9_16.13/duty"), "250000\n");

  // The application object is never destroyed; held here it stays reachable.
  static Zephyrix* built = nullptr;
  testing::internal::CaptureStdout();
  built = new Zephyrix();
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("spiPortPath =/dev/spidev1.0"));
  ASSERT_NE(nullptr, built);

  for (int gpio : {30, 60, 31, 66, 67, 69}) {
    EXPECT_EQ("out", board.getGpioDirection(gpio)) << gpio;
  }
  // The multiplexer enable lines (active low) become outputs at the high
  // level: both multiplexers start disabled, without a low glitch.
  for (int gpio : {65, 22}) {
    EXPECT_EQ("high", board.getGpioDirection(gpio)) << gpio;
    EXPECT_EQ(1, board.getGpioValue(gpio)) << gpio;
  }
  for (int gpio : {115, 45, 68, 23, 26, 47, 46, 27, 49, 48}) {
    EXPECT_EQ("in", board.getGpioDirection(gpio)) << gpio;
  }
  // Pins are exported in the order of the table; the last one wins the file.
  EXPECT_EQ("48", readWholeFile(sandbox.file("/sys/class/gpio/export")));
  // Both pumps then start at 0 % on a 500 us period: the outputs are inverted,
  // so the duty file covers the whole period.
  for (BlackLib::pwmName pin : {BlackLib::P9_14, BlackLib::P9_16}) {
    EXPECT_EQ(500000, board.getPwmPeriodInNanoseconds(pin)) << pin;
    EXPECT_EQ(500000, board.getPwmDutyInNanoseconds(pin)) << pin;
  }
}

}  // namespace
