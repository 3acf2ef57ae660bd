/*
 * Implements the real-time clock and the poll helper it waits with; currentClock() hands out the
 * clock setCurrentClock installed, or else a function-local SystemClock.
 */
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
  // Zero or negative durations return at once without a system call.
  if (duration.count() <= 0) {
    return;
  }
  struct timespec request {};
  request.tv_sec = static_cast<time_t>(duration.count() / 1000000000);
  request.tv_nsec = static_cast<long>(duration.count() % 1000000000);
  // After a signal nanosleep stores the time still left in request, so the loop sleeps only the
  // remainder.
  while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

int Clock::waitForInput(int fd, std::chrono::nanoseconds timeout) {
  struct pollfd watched {};
  watched.fd = fd;
  watched.events = POLLIN;
  return waitForInput(&watched, 1, timeout);
}

int SystemClock::waitForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) {
  return pollForInput(watched, count, timeout);
}

int pollForInput(int fd, std::chrono::nanoseconds timeout) {
  struct pollfd watched {};
  watched.fd = fd;
  watched.events = POLLIN;
  return pollForInput(&watched, 1, timeout);
}

int pollForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) {
  // The deadline is fixed once, so a retry after a signal waits only the time left.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int milliseconds = -1;
    if (timeout.count() >= 0) {
      // Rounded up so a remainder such as 1.2 ms waits 2 ms rather than timing out early; capped
      // at 1 << 30 to fit an int.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      milliseconds = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
    }
    int result = ::poll(watched, static_cast<nfds_t>(count), milliseconds);
    if (result >= 0) {
      return result;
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
