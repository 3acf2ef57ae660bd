#ifndef ZEPHYRIX_SIMSYSTEMACTIONS_H
#define ZEPHYRIX_SIMSYSTEMACTIONS_H

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemActions.h"

class VirtualClock;

// The system actions of the simulator and the tests: every call is recorded
// and none touches the machine. Setting the clock moves the virtual clock
// given (if any); the copy to removable media is a real copy, its paths being
// under the sandbox root already, and removable media counts as mounted until
// setRemovableMediaMounted(false). Safe to call from any thread.
class SimSystemActions : public BlackLib::SystemActions {
 public:
  explicit SimSystemActions(VirtualClock* clock = nullptr);

  int setSystemClock(time_t epochSeconds) override;
  int writeHardwareClock(const std::string& commandLine) override;
  void reboot() override;
  void syncFileSystems() override;
  int startInstaller(const std::string& commandLine) override;
  int copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) override;
  bool isRemovableMediaMounted(const std::string& mountPoint) override;

  void setRemovableMediaMounted(bool mounted);

  // Called (outside any lock) on every reboot, e.g. to end a simulated run.
  void setRebootHandler(std::function<void()> handler);

  std::vector<time_t> getClockSettings() const;
  std::vector<std::string> getHardwareClockCommands() const;
  int getRebootCount() const;
  int getSyncCount() const;
  std::vector<std::string> getInstallerCommands() const;
  // Source and target of every copy, in order.
  std::vector<std::pair<std::string, std::string>> getCopies() const;

 private:
  VirtualClock* clock_;
  mutable std::mutex mutex_;
  std::function<void()> rebootHandler_;
  std::vector<time_t> clockSettings_;
  std::vector<std::string> hardwareClockCommands_;
  int rebootCount_ = 0;
  int syncCount_ = 0;
  bool mediaMounted_ = true;
  std::vector<std::string> installerCommands_;
  std::vector<std::pair<std::string, std::string>> copies_;
  BlackLib::LinuxSystemActions machine_;  // for the copy only
};

#endif
