#ifndef ZEPHYRIX_VIRTUALCLOCK_H
#define ZEPHYRIX_VIRTUALCLOCK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Clock.h"

// The clock of the simulator and the tests. It owns every sleep: a sleeper
// waits on the clock until the virtual time reaches its deadline, so all
// workers stay in step at any speed.
//
// Participants are the threads that have slept on the clock (or called
// registerThread()), less those that called threadFinished(). The
// as-fast-as-possible and manual modes rely on every participant either
// sleeping on the clock or working: a participant that blocks on something
// else holds virtual time still. The clock must outlive every thread that
// sleeps on it; end a run with shutdown() and join the threads.
class VirtualClock : public Clock {
 public:
  enum class Mode {
    SCALED,   // runs `speed` times as fast as real time
    MAX,      // jumps to the next deadline as soon as every participant sleeps
    MANUAL    // moves only by advance()
  };

  // speed is used by SCALED only and must be > 0 there.
  VirtualClock(time_t startEpochSeconds, Mode mode, double speed = 1.0);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  struct timespec now() override;
  // Returns at once for a duration <= 0 and after shutdown().
  void sleepFor(std::chrono::nanoseconds duration) override;
  // The caller waits as a sleeper whose deadline is the end of the timeout
  // (none for a negative timeout): virtual time moves on while it waits, and
  // input wakes it early. In SCALED mode the time-out is real time / speed.
  // After shutdown() it is a plain poll of the real timeout.
  int waitForInput(int fd, std::chrono::nanoseconds timeout) override;
  void threadFinished() override;

  // Counts the calling thread as a participant before its first sleep, so
  // that virtual time waits for it (e.g. while it starts the workers).
  void registerThread();

  // MANUAL only: moves time forward by duration, stopping at each sleeper
  // deadline on the way in order; at each stop it wakes the sleepers due and
  // waits until every participant sleeps again or has finished. It first
  // waits for every participant to sleep, too.
  void advance(std::chrono::nanoseconds duration);

  // Blocks until at least count threads sleep on the clock (or shutdown()).
  void waitForSleepers(int count);

  // Jumps the wall time to epochSeconds; pending sleeps keep the duration
  // they have left.
  void setTime(time_t epochSeconds);

  // Virtual time run since construction; setTime() does not change it.
  std::chrono::nanoseconds getElapsed();

  // Wakes every sleeper; later sleeps return at once. For ending a run.
  void shutdown();
  bool isShutdown();

  Mode getMode() const { return mode_; }
  double getSpeed() const { return speed_; }

 private:
  struct Sleeper {
    explicit Sleeper(std::int64_t deadlineIn) : deadline(deadlineIn) {}
    std::int64_t deadline;  // elapsed virtual nanoseconds
    bool woken = false;
    // Each sleeper has its own: a jump wakes only the sleepers it makes due,
    // not every thread on the clock (the 10 ms sampling loop alone jumps
    // 100 times a simulated second).
    std::condition_variable wakeUp;
    // A waiter on input polls this descriptor too; the clock writes to it
    // when it wakes the waiter (-1: a plain sleeper).
    int wakeDescriptor = -1;
  };
  using SleeperQueue = std::multimap<std::int64_t, Sleeper*>;

  // Virtual nanoseconds elapsed since construction; deadlines live on this
  // scale, so setTime() leaves them alone.
  std::int64_t elapsedLocked() const;
  std::chrono::steady_clock::time_point realDeadlineOf(std::int64_t deadline) const;
  bool allAsleepLocked() const;
  // Moves the elapsed time to `to` and wakes the sleepers due by then; the
  // sleepers that remain hear of it only in SCALED mode, which has no jumps.
  void moveToLocked(std::int64_t to);
  // MAX: jumps to the earliest deadline once every participant sleeps.
  void jumpIfAllAsleepLocked();
  void waitUntilAllAsleep(std::unique_lock<std::mutex>& lock);
  static void wake(Sleeper* sleeper);

  const Mode mode_;
  const double speed_;
  const std::chrono::steady_clock::time_point realStart_;

  std::mutex mutex_;
  std::condition_variable sleepersChanged_;  // more asleep, one less participant
  std::int64_t elapsed_ = 0;  // MAX and MANUAL
  std::int64_t wallAtStart_;  // wall time (ns since the epoch) at elapsed 0
  SleeperQueue sleepers_;
  std::set<std::thread::id> participants_;
  bool shutdown_ = false;
};

#endif
