#include "platform/Clock.h"

#include <atomic>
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

Clock& currentClock() {
  static SystemClock systemClock;
  Clock* installed = installedClock.load();
  return installed != nullptr ? *installed : systemClock;
}

void setCurrentClock(Clock* clock) { installedClock.store(clock); }
