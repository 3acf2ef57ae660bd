#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <poll.h>

#include <cerrno>

namespace {
std::atomic<Clock*> installedClock{nullptr};
}

struct timespec SystemClock::now() {
  struct timespec current {};
  ::clock_gettime(CLOCK_REALTIME, &current);
  return current;
}

void SystemClock::sleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) {
    return;
  }
  struct timespec request {};
  request.tv_sec = static_cast<time_t>(duration.count() / 1000000000);
  request.tv_nsec = static_cast<long>(duration.count() % 1000000000);
  while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

int SystemClock::waitForInput(int fd, std::chrono::nanoseconds timeout) { return pollForInput(fd, timeout); }

int pollForInput(int fd, std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int milliseconds = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      milliseconds = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
    }
    struct pollfd watched {};
    watched.fd = fd;
    watched.events = POLLIN;
    int result = ::poll(&watched, 1, milliseconds);
    if (result >= 0) {
      return result > 0 ? 1 : 0;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

Clock& currentClock() {
  static SystemClock systemClock;
  Clock* installed = installedClock.load();
  return installed != nullptr ? *installed : systemClock;
}

void setCurrentClock(Clock* clock) { installedClock.store(clock); }
