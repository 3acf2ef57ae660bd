/*
 * Runs virtual time. Each sleep and each input wait queues a Sleeper in a multimap, keyed by its
 * deadline in elapsed virtual nanoseconds, under one mutex. In SCALED mode elapsed time is the
 * steady clock times speed, and waits time out on their own. In MAX and MANUAL, elapsed_ moves
 * only when a sleeper is woken, by jumpIfAllAsleepLocked() or advance(). A woken sleeper is
 * signalled through its own condition variable and, for an input wait, its thread's eventfd.
 * shutdown() wakes everyone.
 */
#include "platform/VirtualClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
const std::int64_t NANOSECONDS_PER_SECOND = 1000000000;
// The deadline of a wait without time-out: never due.
const std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

// Each thread that waits for input keeps one event descriptor for the
// clock to wake it through.
int threadWakeDescriptor() {
  // The descriptor is thread_local, so it is made on first use and closed when the thread exits.
  // Non-blocking means drain() never blocks. A failed eventfd leaves -1, and waitForInput() then
  // falls back to a plain poll.
  thread_local struct Descriptor {
    Descriptor() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
    int fd;
  } descriptor;
  return descriptor.fd;
}

// One read resets the eventfd counter, so several wakes collapse into one. An empty descriptor
// just fails, and that result is ignored.
void drain(int eventDescriptor) {
  eventfd_t ignored;
  ::eventfd_read(eventDescriptor, &ignored);
}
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
  // This is the inverse of elapsedLocked(): a deadline of 3e9 ns at speed 2 is due 1.5 s of real
  // time after construction. Rounding up keeps the real deadline from falling before the virtual
  // one.
  auto real = static_cast<std::int64_t>(std::ceil(static_cast<long double>(deadline) / speed_));
  return realStart_ + std::chrono::nanoseconds(real);
}

struct timespec VirtualClock::now() {
  std::int64_t wall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wall = wallAtStart_ + elapsedLocked();
  }
  // Division truncates toward zero, so a wall time before the epoch leaves a negative remainder.
  // For example, -1.5e9 ns gives -1 s and -5e8 ns, which the correction turns into -2 s and 5e8
  // ns.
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

void VirtualClock::wakeFirstSleeperLocked() {
  auto first = sleepers_.begin();
  Sleeper* due = first->second;
  elapsed_ = std::max(elapsed_, first->first);
  // The entry is erased before the wake. The woken thread then sees woken set and leaves the queue
  // alone.
  sleepers_.erase(first);
  due->woken = true;
  wake(due);
}

void VirtualClock::settleLocked() {
  if (starting_.erase(std::this_thread::get_id()) != 0) {
    sleepersChanged_.notify_all();
  }
}

void VirtualClock::wake(Sleeper* sleeper) {
  sleeper->wakeUp.notify_one();
  if (sleeper->wakeDescriptor >= 0) {
    ::eventfd_write(sleeper->wakeDescriptor, 1);
  }
}

void VirtualClock::jumpIfAllAsleepLocked() {
  // Never to the deadline of a wait without time-out: that waiter is woken
  // by its input only.
  if (mode_ == Mode::MAX && !shutdown_ && !sleepers_.empty() && sleepers_.begin()->first != NEVER &&
      allAsleepLocked()) {
    wakeFirstSleeperLocked();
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
  settleLocked();
  Sleeper sleeper{elapsedLocked() + duration.count()};
  auto entry = sleepers_.emplace(sleeper.deadline, &sleeper);
  sleepersChanged_.notify_all();
  if (mode_ == Mode::SCALED) {
    auto realDeadline = realDeadlineOf(sleeper.deadline);
    while (!shutdown_ && std::chrono::steady_clock::now() < realDeadline) {
      sleeper.wakeUp.wait_until(lock, realDeadline);
    }
  } else {
    // In MAX this thread may be the last one to fall asleep, so it takes the next turn itself,
    // even if that wakes its own entry.
    jumpIfAllAsleepLocked();
    sleeper.wakeUp.wait(lock, [&] { return sleeper.woken || shutdown_; });
  }
  // Not woken means the wait ended by real time in SCALED mode, or by shutdown(). The queue still
  // points at this stack Sleeper then, so the entry must go.
  if (!sleeper.woken) {
    sleepers_.erase(entry);
  }
}

int VirtualClock::waitForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  int wakeDescriptor = threadWakeDescriptor();
  if (shutdown_ || wakeDescriptor < 0) {
    lock.unlock();
    return pollForInput(watched, count, timeout);
  }
  participants_.insert(std::this_thread::get_id());
  settleLocked();
  Sleeper sleeper{timeout.count() < 0 ? NEVER : elapsedLocked() + timeout.count()};
  sleeper.wakeDescriptor = wakeDescriptor;
  auto entry = sleepers_.emplace(sleeper.deadline, &sleeper);
  sleepersChanged_.notify_all();
  jumpIfAllAsleepLocked();
  // The caller's descriptors, then the clock's wake descriptor.
  std::vector<struct pollfd> polled(watched, watched + count);
  polled.push_back(pollfd{wakeDescriptor, POLLIN, 0});
  int result = 0;
  for (;;) {
    // In SCALED mode nobody wakes a sleeper at its deadline: the poll itself
    // times out then. The other modes write to the wake descriptor.
    int milliseconds = -1;
    if (mode_ == Mode::SCALED && sleeper.deadline != NEVER) {
      auto left = realDeadlineOf(sleeper.deadline) - std::chrono::steady_clock::now();
      // The time left is rounded up to whole milliseconds and clamped so it fits poll's int. For
      // example, 2.3 ms left polls for 3 ms, and a passed deadline gives 0, which marks the wait
      // due.
      milliseconds = static_cast<int>(
          std::max<long long>(0, std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30)));
    }
    // Once due, the poll below only collects input that is already there, and the loop then ends.
    bool due = sleeper.woken || shutdown_ || milliseconds == 0;
    lock.unlock();
    for (struct pollfd& descriptor : polled) {
      descriptor.revents = 0;
    }
    // Input that came with the deadline is still served.
    int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), due ? 0 : milliseconds);
    int pollError = errno;
    lock.lock();
    if (ready < 0 && pollError != EINTR) {
      errno = pollError;
      result = -1;
      break;
    }
    int inputs = 0;
    for (std::size_t i = 0; ready > 0 && i < count; ++i) {
      watched[i].revents = polled[i].revents;
      inputs += polled[i].revents != 0 ? 1 : 0;
    }
    if (inputs > 0) {
      result = inputs;
      break;
    }
    if (due) {
      break;
    }
    // The clock wrote during this poll. Draining lets the next round see woken or shutdown and
    // finish with a zero-timeout poll instead of spinning on a readable descriptor.
    if (polled[count].revents != 0) {
      drain(wakeDescriptor);
    }
  }
  if (result <= 0) {
    for (std::size_t i = 0; i < count; ++i) {
      watched[i].revents = 0;
    }
  }
  // Only a waiter the clock woke (or shut down) can have a wake pending.
  if (sleeper.woken || shutdown_) {
    drain(wakeDescriptor);
  } else {
    sleepers_.erase(entry);
  }
  return result;
}

void VirtualClock::threadFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.erase(std::this_thread::get_id());
  settleLocked();
  sleepersChanged_.notify_all();
  jumpIfAllAsleepLocked();
}

void VirtualClock::threadStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.insert(std::this_thread::get_id());
  starting_.insert(std::this_thread::get_id());
  ++startsAnnounced_;
  sleepersChanged_.notify_all();
}

void VirtualClock::waitForThreadStart() {
  if (mode_ == Mode::SCALED) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Each call waits for its own start. The nth caller returns once n starts were announced and
  // none is still starting, i.e. every started thread has slept or finished.
  const long start = ++startsAwaited_;
  sleepersChanged_.wait(lock, [&] { return shutdown_ || (startsAnnounced_ >= start && starting_.empty()); });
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
  // Due sleepers are woken one per turn, each moving elapsed_ to its deadline, and each turn waits
  // for all to sleep again. With sleepers at 10 and 20 ms, advance(25 ms) from 0 stops at 10, then
  // 20, and ends at 25.
  while (!shutdown_ && !sleepers_.empty() && sleepers_.begin()->first <= target) {
    wakeFirstSleeperLocked();
    waitUntilAllAsleep(lock);
  }
  if (!shutdown_) {
    elapsed_ = std::max(elapsed_, target);
  }
}

void VirtualClock::waitForSleepers(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  sleepersChanged_.wait(lock, [&] { return shutdown_ || sleepers_.size() >= static_cast<std::size_t>(count); });
}

void VirtualClock::setTime(time_t epochSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rebases the wall offset so now() reads epochSeconds at once. Elapsed time, and with it every
  // deadline, stays unchanged.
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
    wake(entry.second);
  }
  sleepersChanged_.notify_all();
}

bool VirtualClock::isShutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_;
}
