/*
 * Checks that the simulated system actions record each clock setting, hardware-clock command,
 * installer command, copy and reboot instead of acting on the host. Setting the clock moves the
 * VirtualClock passed in, and copies to removable media really move the bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SimSystemActions.h"
#include "support/Sandbox.h"
#include "platform/VirtualClock.h"

TEST(SimSystemActions, RecordsEveryActionAndMovesTheVirtualClock) {
  // A manual clock moves only when set, so the value read back below is exactly the one set.
  VirtualClock clock(1394000000, VirtualClock::Mode::MANUAL);
  SimSystemActions actions(&clock);
  int rebootsSeen = 0;
  actions.setRebootHandler([&] { ++rebootsSeen; });

  EXPECT_EQ(0, actions.setSystemClock(1500000000));
  EXPECT_EQ(1500000000, clock.nowSeconds());
  EXPECT_EQ(0, actions.writeHardwareClock("/sbin/hwclock -w -f /dev/rtc1"));
  EXPECT_EQ(0, actions.startInstaller("/usr/bin/dpkg -i firmware.deb"));
  // A second reboot is recorded and handled just like the first.
  actions.reboot();
  actions.reboot();

  EXPECT_EQ(std::vector<time_t>{1500000000}, actions.getClockSettings());
  EXPECT_EQ(std::vector<std::string>{"/sbin/hwclock -w -f /dev/rtc1"}, actions.getHardwareClockCommands());
  EXPECT_EQ(std::vector<std::string>{"/usr/bin/dpkg -i firmware.deb"}, actions.getInstallerCommands());
  EXPECT_EQ(2, actions.getRebootCount());
  EXPECT_EQ(2, rebootsSeen);
}

TEST(SimSystemActions, CopiesToRemovableMediaForReal) {
  TempDirectory sandbox;
  SimSystemActions actions;
  std::string source = sandbox.file("var/www/data/status2.csv");
  std::string target = sandbox.file("media/usb/status2_20140305.csv");
  std::string content(200000, 'x');
  writeWholeFile(source, content);
  EXPECT_EQ(0, actions.copyToRemovableMedia(source, target));
  EXPECT_EQ(content, readWholeFile(target));
  // The failed copy from a missing source returns -1 yet is still recorded, hence the count of
  // two.
  EXPECT_EQ(-1, actions.copyToRemovableMedia(sandbox.file("missing.csv"), target));
  EXPECT_EQ(2u, actions.getCopies().size());
}
