#include <gtest/gtest.h>

#include <cstdio>

#include "hal/BlackGPIO.h"
#include "platform/SystemRoot.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

class BlackGpioTest : public ::testing::Test {
 protected:
  std::string valueFile(int gpio) const {
    return sandbox_.file("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value");
  }
  std::string directionFile(int gpio) const {
    return sandbox_.file("/sys/class/gpio/gpio" + std::to_string(gpio) + "/direction");
  }

  BoardSandbox sandbox_;
};

TEST_F(BlackGpioTest, ClaimsThePinWhenBuiltAndReleasesItWhenDestroyed) {
  {
    BlackGPIO relay(GPIO_66, output, SecureMode);
    EXPECT_EQ("66", readWholeFile(sandbox_.file("/sys/class/gpio/export")));
    EXPECT_EQ("out", readWholeFile(directionFile(66)));
    EXPECT_FALSE(relay.getGpioCoreErrors().exportFileError);
    EXPECT_FALSE(relay.getGpioCoreErrors().directionFileError);
    EXPECT_TRUE(relay.isReady());
  }
  EXPECT_EQ("66", readWholeFile(sandbox_.file("/sys/class/gpio/unexport")));
}

TEST_F(BlackGpioTest, ReadsTheValueFileEachTime) {
  BlackGPIO thermostat(GPIO_45, input, SecureMode);
  for (int level : {1, 0, 1}) {
    sandbox_.board().setGpioValue(45, level);
    EXPECT_EQ(level, thermostat.getNumericValue());
    EXPECT_EQ(std::to_string(level), thermostat.getValue());
    EXPECT_EQ(level == 1, thermostat.isHigh());
  }
}

TEST_F(BlackGpioTest, VanishedValueFileReadsAsNotReadyOrUnreadableByMode) {
  struct Case {
    workingMode mode;
    int numeric;
    const char* text;
  };
  for (const Case& c :
       {Case{SecureMode, -2, GPIO_PIN_NOT_READY_STRING}, Case{FastMode, -1, FILE_COULD_NOT_OPEN_STRING}}) {
    BlackGPIO button(GPIO_47, input, c.mode);
    writeWholeFile(valueFile(47), "1\n");
    ASSERT_EQ(1, button.getNumericValue());
    std::remove(valueFile(47).c_str());

    EXPECT_EQ(c.numeric, button.getNumericValue()) << c.mode;
    EXPECT_EQ(c.text, button.getValue()) << c.mode;
    EXPECT_FALSE(button.isHigh()) << c.mode;
    EXPECT_EQ(c.mode == FastMode, button.getGpioErrors().readError.load()) << c.mode;
    EXPECT_EQ(c.mode == SecureMode, button.getGpioErrors().exportError.load()) << c.mode;
    writeWholeFile(valueFile(47), "0\n");
  }
}

TEST_F(BlackGpioTest, DirectionMismatchMakesThePinNotReady) {
  BlackGPIO thermostat(GPIO_68, input, SecureMode);
  BlackGPIO relay(GPIO_67, output, SecureMode);
  writeWholeFile(directionFile(68), "out\n");
  writeWholeFile(directionFile(67), "in\n");
  writeWholeFile(valueFile(67), "0\n");

  EXPECT_FALSE(thermostat.isReady());
  EXPECT_TRUE(thermostat.getGpioErrors().directionError);
  EXPECT_EQ(-2, thermostat.getNumericValue());

  EXPECT_FALSE(relay.setValue(high));
  EXPECT_TRUE(relay.getGpioErrors().writeError);
  EXPECT_FALSE(relay.getGpioErrors().forcingError);
  EXPECT_EQ("0\n", readWholeFile(valueFile(67)));
}

TEST_F(BlackGpioTest, OnlyAnOutputPinIsWritten) {
  BlackGPIO option(GPIO_46, input, FastMode);
  writeWholeFile(valueFile(46), "0\n");
  EXPECT_FALSE(option.setValue(high));
  EXPECT_TRUE(option.getGpioErrors().forcingError);
  EXPECT_TRUE(option.getGpioErrors().writeError);
  EXPECT_EQ("0\n", readWholeFile(valueFile(46)));

  BlackGPIO relay(GPIO_69, output, SecureMode);
  EXPECT_TRUE(relay.setValue(high));
  EXPECT_EQ(1, sandbox_.board().getGpioValue(69));
  EXPECT_TRUE(relay.setValue(low));
  EXPECT_EQ(0, sandbox_.board().getGpioValue(69));
  EXPECT_FALSE(relay.getGpioErrors().writeError);
}

TEST_F(BlackGpioTest, AWriteNeverCreatesAMissingValueFile) {
  BlackGPIO relay(GPIO_66, output, FastMode);
  std::remove(valueFile(66).c_str());
  EXPECT_FALSE(relay.setValue(high));
  EXPECT_TRUE(relay.getGpioErrors().writeError);
  EXPECT_FALSE(relay.isExported());
}

TEST_F(BlackGpioTest, PathsAreResolvedUnderTheRootOfTheMomentOfUse) {
  BlackGPIO relay(GPIO_66, output, FastMode);
  TempDirectory otherRoot;
  SimBoard otherBoard(otherRoot.path());
  BlackLib::setSystemRoot(otherRoot.path());
  EXPECT_TRUE(relay.setValue(high));
  EXPECT_EQ(1, otherBoard.getGpioValue(66));
  EXPECT_EQ(0, sandbox_.board().getGpioValue(66));
}

}  // namespace
