#include <gtest/gtest.h>

#include "records/RecordsFixture.h"

namespace {

using ZephyrixReboot = RecordsFixture;

TEST_F(ZephyrixReboot, FileSystemsAreSyncedBeforeTheRestart) {
  // Callers write system files and then reboot: what they wrote must be on
  // the flash before the machine restarts.
  int syncsBeforeReboot = -1;
  actions_.setRebootHandler([&] { syncsBeforeReboot = actions_.getSyncCount(); });
  testing::internal::CaptureStdout();
  app_->reboot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, actions_.getRebootCount());
  EXPECT_EQ(1, syncsBeforeReboot);
}

}  // namespace
