#include <gtest/gtest.h>

#include "platform/SystemActions.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "support/BoardSandbox.h"

namespace {

TEST(ZephyrixReboot, FileSystemsAreSyncedBeforeTheRestart) {
  // Callers write system files and then reboot: what they wrote must be on
  // the flash before the machine restarts.
  BoardSandbox sandbox;
  SimSystemActions actions;
  int syncsBeforeReboot = -1;
  actions.setRebootHandler([&] { syncsBeforeReboot = actions.getSyncCount(); });
  BlackLib::setSystemActions(&actions);
  // The application object is never destroyed; held here it stays reachable.
  static Zephyrix* built = nullptr;
  testing::internal::CaptureStdout();
  built = new Zephyrix();
  // The reboot meters up to now first, through the application's sensors.
  application = built;

  built->reboot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, actions.getRebootCount());
  EXPECT_EQ(1, syncsBeforeReboot);
  application = nullptr;
  BlackLib::setSystemActions(nullptr);
}

}  // namespace
