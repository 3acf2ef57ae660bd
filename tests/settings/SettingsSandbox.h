#ifndef ZEPHYRIX_TESTS_SETTINGSSANDBOX_H
#define ZEPHYRIX_TESTS_SETTINGSSANDBOX_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "sim/SimSystemActions.h"
#include "src/settings/Settings.h"
#include "support/JsonText.h"
#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "platform/Clock.h"
#include "utils/Time.h"
#include "platform/VirtualClock.h"

// A settings tree on a sandbox: the settings file and the zone link under a
// temporary system root, a clock standing still at START_TIME, and clock and
// hardware-clock requests recorded instead of carried out.
class SettingsSandbox : public ::testing::Test {
 protected:
  static constexpr time_t START_TIME = 1400000000;  // 2014-05-13 16:53:20 UTC

  SettingsSandbox() : clock_(START_TIME, VirtualClock::Mode::MANUAL), actions_(&clock_) {
    BlackLib::setSystemRoot(sandbox_.path());
    std::filesystem::create_directories(sandbox_.file("/etc/zephyrix"));
    // As on the board, a zone link is there to be replaced.
    std::filesystem::create_symlink("/usr/share/zoneinfo/US/Pacific", sandbox_.file("/etc/localtime"));
    setCurrentClock(&clock_);
    BlackLib::setSystemActions(&actions_);
  }

  ~SettingsSandbox() override {
    BlackLib::setSystemActions(nullptr);
    setCurrentClock(nullptr);
    BlackLib::setSystemRoot("");
  }

  std::string settingsFile() const { return sandbox_.file(Settings::saveFileName_); }

  static Json::Value parse(const std::string& text) { return parseJson(text); }

  ScopedTimeZone timeZone_;  // Time::setTimeZone changes TZ of the process
  TempDirectory sandbox_;
  VirtualClock clock_;
  SimSystemActions actions_;
};

#endif
