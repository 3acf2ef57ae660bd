/*
 * Records each system action in a list or counter guarded by mutex_, instead of acting on the
 * machine. There are two exceptions: setting the clock also moves the VirtualClock when one was
 * given, and the copy to removable media is passed to machine_. The getters return copies of the
 * records taken under the same mutex, so a test can read them while the controller keeps calling.
 */
#include "sim/SimSystemActions.h"

#include <iostream>
#include <utility>

#include "sim/SimConsole.h"
#include "platform/VirtualClock.h"

SimSystemActions::SimSystemActions(VirtualClock* clock) : clock_(clock) {}

int SimSystemActions::setSystemClock(time_t epochSeconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clockSettings_.push_back(epochSeconds);
  }
  // The virtual clock is moved after the setting is recorded, outside the lock.
  if (clock_ != nullptr) {
    clock_->setTime(epochSeconds);
  }
  return 0;
}

int SimSystemActions::writeHardwareClock(const std::string& commandLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  hardwareClockCommands_.push_back(commandLine);
  return 0;
}

void SimSystemActions::reboot() {
  // The handler is copied under the lock and called after the lock is released, so a handler may
  // call back into this object, for example getRebootCount, without deadlock.
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rebootCount_;
    handler = rebootHandler_;
  }
  if (handler) {
    handler();
  }
}

void SimSystemActions::syncFileSystems() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++syncCount_;
}

// The mount point is ignored; one flag answers for every path.
bool SimSystemActions::isRemovableMediaMounted(const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mediaMounted_;
}

void SimSystemActions::setRemovableMediaMounted(bool mounted) {
  std::lock_guard<std::mutex> lock(mutex_);
  mediaMounted_ = mounted;
}

int SimSystemActions::startInstaller(const std::string& commandLine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    installerCommands_.push_back(commandLine);
  }
  SimConsole::line("zephyrix-sim: install recorded, not run: " + commandLine);
  // Always reports success, although nothing is installed.
  return 0;
}

int SimSystemActions::copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copies_.emplace_back(sourcePath, targetPath);
  }
  // The copy is recorded before it runs, so a copy that fails still appears in getCopies().
  return machine_.copyToRemovableMedia(sourcePath, targetPath);
}

void SimSystemActions::setRebootHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  rebootHandler_ = std::move(handler);
}

std::vector<time_t> SimSystemActions::getClockSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clockSettings_;
}

std::vector<std::string> SimSystemActions::getHardwareClockCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hardwareClockCommands_;
}

int SimSystemActions::getRebootCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rebootCount_;
}

int SimSystemActions::getSyncCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncCount_;
}

std::vector<std::string> SimSystemActions::getInstallerCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installerCommands_;
}

std::vector<std::pair<std::string, std::string>> SimSystemActions::getCopies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return copies_;
}
