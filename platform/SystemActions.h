#ifndef BLACKLIB_SYSTEMACTIONS_H
#define BLACKLIB_SYSTEMACTIONS_H

#include <ctime>
#include <string>

namespace BlackLib {

// The things the controller does to the machine itself. On the board they act
// for real; the simulator and the tests install their own implementation so
// that no test sets the clock of, reboots or installs packages on the machine
// it runs on.
class SystemActions {
 public:
  virtual ~SystemActions() = default;

  // Sets the system clock; 0 on success, -1 on failure (e.g. no privilege).
  virtual int setSystemClock(time_t epochSeconds) = 0;

  // Copies the system time to the hardware clock with the given command line;
  // returns the shell status.
  virtual int writeHardwareClock(const std::string& commandLine) = 0;

  // Restarts the machine at once (no sync of its own).
  virtual void reboot() = 0;

  // Flushes every file system's cached writes to its medium.
  virtual void syncFileSystems() = 0;

  // Starts the package installer with the given shell command line; returns
  // the shell status.
  virtual int startInstaller(const std::string& commandLine) = 0;

  // Copies the file at sourcePath to targetPath (both already under the
  // system root), creating the directories the target needs, and flushes it
  // to the medium. 0 on success, -1 on failure.
  virtual int copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) = 0;

  // Whether a medium is mounted at mountPoint (already under the system
  // root), so that a copy there lands on it and not on the internal flash.
  virtual bool isRemovableMediaMounted(const std::string& mountPoint) = 0;
};

// The machine's own actions (the default).
class LinuxSystemActions : public SystemActions {
 public:
  int setSystemClock(time_t epochSeconds) override;
  int writeHardwareClock(const std::string& commandLine) override;
  void reboot() override;
  void syncFileSystems() override;
  int startInstaller(const std::string& commandLine) override;
  int copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) override;
  bool isRemovableMediaMounted(const std::string& mountPoint) override;
};

SystemActions& systemActions();
// Installs another implementation (not owned); nullptr restores the default.
void setSystemActions(SystemActions* actions);

}  // namespace BlackLib

#endif
