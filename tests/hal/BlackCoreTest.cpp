/*
 * Checks how BlackLib devices find the cape manager and ocp directories under /sys/devices, first
 * in the board sandbox and then under an empty temporary root set with setSystemRoot. The names
 * found feed the slots path and the derived device paths; when a name is missing, an error flag is
 * set for it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "hal/BlackEQEP.h"
#include "hal/BlackPWM.h"
#include "hal/BlackUART.h"
#include "platform/SystemRoot.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

TEST(BlackCore, FindsTheCapeManagerAndOcpDirectories) {
  BoardSandbox sandbox;
  BlackUART uart(UART1);
  // The sandbox's directory names are taken as found, numeric suffix included.
  EXPECT_EQ("bone_capemgr.9", uart.getCapeMgrName());
  EXPECT_EQ("ocp.3", uart.getOcpName());
  EXPECT_EQ("/sys/devices/bone_capemgr.9/slots", uart.getSlotsFilePath());
  EXPECT_FALSE(uart.getCoreErrors().capeMgrError);
  EXPECT_FALSE(uart.getCoreErrors().ocpError);
  EXPECT_EQ("/dev/ttyO1", uart.getPortName());
  EXPECT_EQ("/dev/ttyO2", BlackUART(UART2).getPortName());
}

// Hidden entries do not count, and without the directories the default
// names stand in; every later access then fails.
TEST(BlackCore, FallsBackToTheDefaultNamesWithoutTheDirectories) {
  TempDirectory root;
  // A name starting with a dot must not match as the ocp directory, and platform matches neither
  // name.
  std::filesystem::create_directories(root.file("/sys/devices/.ocp.7"));
  std::filesystem::create_directories(root.file("/sys/devices/platform"));
  setSystemRoot(root.path());

  BlackPWM pwm(P9_14);
  BlackEQEP counter(EQEP2);
  EXPECT_EQ("ocp.2", pwm.getOcpName());
  EXPECT_EQ("bone_capemgr.8", pwm.getCapeMgrName());
  EXPECT_TRUE(pwm.getCoreErrors().ocpError);
  EXPECT_TRUE(pwm.getCoreErrors().capeMgrError);
  EXPECT_TRUE(pwm.getPwmCoreErrors().pwmTestError);
  // No PWM test directory is found either, so the period path carries a placeholder name under the
  // default ocp.
  EXPECT_EQ("/sys/devices/ocp.2/PwmTestNameError/period", pwm.getPeriodPath());
  EXPECT_EQ("/sys/devices/ocp.2/48304000.epwmss/48304180.eqep/position", counter.getPositionPath());
  EXPECT_FALSE(pwm.setDutyPercent(50.0f));
  int64_t position = 0;
  EXPECT_TRUE(counter.getPosition(position));
  // The root is global, so it is reset here; otherwise later tests would resolve paths under this
  // temporary directory.
  setSystemRoot("");
}

}  // namespace
