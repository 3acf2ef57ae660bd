#include "platform/VirtualClock.h"

#include <cmath>
#include <stdexcept>

namespace {
const std::int64_t NANOSECONDS_PER_SECOND = 1000000000;
}

VirtualClock::VirtualClock(time_t startEpochSeconds, Mode mode, double speed)
    : mode_(mode),
      speed_(speed),
      realStart_(std::chrono::steady_clock::now()),
      wallAtStart_(static_cast<std::int64_t>(startEpochSeconds) * NANOSECONDS_PER_SECOND) {
  if (mode == Mode::SCALED && !(speed > 0)) {
    throw std::invalid_argument("VirtualClock: the speed must be greater than 0");
  }
}

std::int64_t VirtualClock::elapsedLocked() const {
  if (mode_ != Mode::SCALED) {
    return elapsed_;
  }
  auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realStart_);
  return static_cast<std::int64_t>(static_cast<long double>(real.count()) * speed_);
}

std::chrono::steady_clock::time_point VirtualClock::realDeadlineOf(std::int64_t deadline) const {
  auto real = static_cast<std::int64_t>(std::ceil(static_cast<long double>(deadline) / speed_));
  return realStart_ + std::chrono::nanoseconds(real);
}

struct timespec VirtualClock::now() {
  std::int64_t wall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wall = wallAtStart_ + elapsedLocked();
  }
  std::int64_t seconds = wall / NANOSECONDS_PER_SECOND;
  std::int64_t nanoseconds = wall % NANOSECONDS_PER_SECOND;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += NANOSECONDS_PER_SECOND;
  }
  struct timespec current {};
  current.tv_sec = static_cast<time_t>(seconds);
  current.tv_nsec = static_cast<long>(nanoseconds);
  return current;
}

bool VirtualClock::allAsleepLocked() const { return sleepers_.size() >= participants_.size(); }

void VirtualClock::moveToLocked(std::int64_t to) {
  if (to > elapsed_) {
    elapsed_ = to;
  }
  while (!sleepers_.empty() && sleepers_.begin()->first <= elapsed_) {
    Sleeper* due = sleepers_.begin()->second;
    due->woken = true;
    due->wakeUp.notify_one();
    sleepers_.erase(sleepers_.begin());
  }
}

void VirtualClock::jumpIfAllAsleepLocked() {
  if (mode_ == Mode::MAX && !shutdown_ && !sleepers_.empty() && allAsleepLocked()) {
    moveToLocked(sleepers_.begin()->first);
  }
}

void VirtualClock::waitUntilAllAsleep(std::unique_lock<std::mutex>& lock) {
  sleepersChanged_.wait(lock, [this] { return shutdown_ || allAsleepLocked(); });
}

void VirtualClock::sleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutdown_) {
    return;
  }
  participants_.insert(std::this_thread::get_id());
  Sleeper sleeper{elapsedLocked() + duration.count()};
  auto entry = sleepers_.emplace(sleeper.deadline, &sleeper);
  sleepersChanged_.notify_all();
  if (mode_ == Mode::SCALED) {
    auto realDeadline = realDeadlineOf(sleeper.deadline);
    while (!shutdown_ && std::chrono::steady_clock::now() < realDeadline) {
      sleeper.wakeUp.wait_until(lock, realDeadline);
    }
  } else {
    jumpIfAllAsleepLocked();
    sleeper.wakeUp.wait(lock, [&] { return sleeper.woken || shutdown_; });
  }
  if (!sleeper.woken) {
    sleepers_.erase(entry);
  }
}

void VirtualClock::threadFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.erase(std::this_thread::get_id());
  sleepersChanged_.notify_all();
  jumpIfAllAsleepLocked();
}

void VirtualClock::registerThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.insert(std::this_thread::get_id());
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  if (mode_ != Mode::MANUAL) {
    throw std::logic_error("VirtualClock::advance needs the manual mode");
  }
  std::unique_lock<std::mutex> lock(mutex_);
  std::int64_t target = elapsed_ + duration.count();
  waitUntilAllAsleep(lock);
  while (!shutdown_ && !sleepers_.empty() && sleepers_.begin()->first <= target) {
    moveToLocked(sleepers_.begin()->first);
    waitUntilAllAsleep(lock);
  }
  if (!shutdown_) {
    moveToLocked(target);
  }
}

void VirtualClock::waitForSleepers(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  sleepersChanged_.wait(lock, [&] { return shutdown_ || sleepers_.size() >= static_cast<std::size_t>(count); });
}

void VirtualClock::setTime(time_t epochSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallAtStart_ = static_cast<std::int64_t>(epochSeconds) * NANOSECONDS_PER_SECOND - elapsedLocked();
}

std::chrono::nanoseconds VirtualClock::getElapsed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::nanoseconds(elapsedLocked());
}

void VirtualClock::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = true;
  for (auto& entry : sleepers_) {
    entry.second->wakeUp.notify_one();
  }
  sleepersChanged_.notify_all();
}

bool VirtualClock::isShutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_;
}
