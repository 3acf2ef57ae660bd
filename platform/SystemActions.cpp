/*
 * Implements the machine actions on Linux and keeps track of which SystemActions the program gets.
 * systemActions() returns the implementation installed with setSystemActions() if there is one,
 * else one process-wide LinuxSystemActions. The installed pointer is atomic, so it can be swapped
 * while other threads read it. Most actions wrap a single system call or shell command. The media
 * copy creates the target's directories, copies in 64 KiB blocks and flushes before it reports.
 */
#include "platform/SystemActions.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace BlackLib {

namespace {

std::atomic<SystemActions*> installedActions{nullptr};

// mkdir -p for the directory part of path.
bool createParentDirectories(const std::string& path) {
  // The search starts at index 1 so a leading '/' never asks to create the empty path. For
  // example, "/media/usb/logs/a.csv" creates /media, /media/usb and /media/usb/logs, and a
  // directory that already exists is not an error.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  // write() may take less than it was given, so the loop resumes after what was written. An
  // interrupted write is retried.
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int LinuxSystemActions::setSystemClock(time_t epochSeconds) {
  struct timespec when {};
  when.tv_sec = epochSeconds;
  return ::clock_settime(CLOCK_REALTIME, &when) == 0 ? 0 : -1;
}

int LinuxSystemActions::writeHardwareClock(const std::string& commandLine) {
  return std::system(commandLine.c_str());
}

void LinuxSystemActions::reboot() { ::reboot(RB_AUTOBOOT); }

void LinuxSystemActions::syncFileSystems() { ::sync(); }

bool LinuxSystemActions::isRemovableMediaMounted(const std::string& mountPoint) {
  // A mount point is on another device than its parent directory.
  struct stat point {};
  struct stat parent {};
  // A missing path, or one that is not a directory, counts as not mounted.
  if (::stat(mountPoint.c_str(), &point) != 0 || !S_ISDIR(point.st_mode) ||
      ::stat((mountPoint + "/..").c_str(), &parent) != 0) {
    return false;
  }
  return point.st_dev != parent.st_dev;
}

int LinuxSystemActions::startInstaller(const std::string& commandLine) {
  return std::system(commandLine.c_str());
}

int LinuxSystemActions::copyToRemovableMedia(const std::string& sourcePath, const std::string& targetPath) {
  if (!createParentDirectories(targetPath)) {
    return -1;
  }
  int source = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    return -1;
  }
  int target = ::open(targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (target < 0) {
    ::close(source);
    return -1;
  }
  bool ok = true;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A got of 0 is end of file, which means success. A negative got other than EINTR is a read
    // error and fails the copy.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!writeAll(target, buffer.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  // A USB stick may be pulled right after the press: the copy must be on the
  // medium, not in the page cache, before we report success.
  if (::fsync(target) != 0) ok = false;
  if (::close(target) != 0) ok = false;
  ::close(source);
  ::sync();
  return ok ? 0 : -1;
}

SystemActions& systemActions() {
  static LinuxSystemActions linuxActions;
  SystemActions* installed = installedActions.load();
  return installed != nullptr ? *installed : linuxActions;
}

void setSystemActions(SystemActions* actions) { installedActions.store(actions); }

}  // namespace BlackLib
