/*
 * Chooses the SPI backend for each device path. registerSpiBackend() fills a registry keyed by
 * path, and spiBackendFor() returns the registered entry or else one shared backend that passes
 * each call straight to the Linux system call. One mutex guards every lookup and every change.
 */
#include "platform/SpiBackend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace BlackLib {

namespace {

class LinuxSpidevBackend : public SpiBackend {
 public:
  int open(const std::string& devicePath, int flags) override { return ::open(devicePath.c_str(), flags); }
  int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  int close(int fd) override { return ::close(fd); }
};

std::mutex registryMutex;
std::map<std::string, SpiBackend*>& registry() {
  static std::map<std::string, SpiBackend*> backends;
  return backends;
}

}  // namespace

SpiBackend& spiBackendFor(const std::string& devicePath) {
  static LinuxSpidevBackend linuxBackend;
  std::lock_guard<std::mutex> lock(registryMutex);
  auto found = registry().find(devicePath);
  if (found != registry().end()) {
    return *found->second;
  }
  // A path never registered, or removed again with nullptr, gets the shared Linux backend.
  return linuxBackend;
}

void registerSpiBackend(const std::string& devicePath, SpiBackend* backend) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (backend == nullptr) {
    registry().erase(devicePath);
  } else {
    registry()[devicePath] = backend;
  }
}

}  // namespace BlackLib
