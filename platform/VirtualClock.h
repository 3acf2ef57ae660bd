#ifndef ZEPHYRIX_VIRTUALCLOCK_H
#define ZEPHYRIX_VIRTUALCLOCK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"

// The clock of the simulator and the tests. It owns every sleep: a sleeper
// waits on the clock until the virtual time reaches its deadline, so all
// workers stay in step at any speed.
//
// Participants are the threads that have slept on the clock (or called
// registerThread() or threadStarted()), less those that called
// threadFinished(). The as-fast-as-possible and manual modes rely on every
// participant either sleeping on the clock or working: a participant that
// blocks on something else holds virtual time still.
//
// In those two modes the participants take turns: the clock wakes one
// sleeper at a time, the earliest deadline first and, among equal deadlines,
// the one that went to sleep first, and wakes the next only when every
// participant sleeps again. Together with workers that start one after the
// other (waitForThreadStart()), a run is repeatable: the same inputs give
// the same passes in the same order. Only input (waitForInput) wakes a
// participant out of turn.
//
// The clock must outlive every thread that sleeps on it; end a run with
// shutdown() and join the threads.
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
  using Clock::waitForInput;
  int waitForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) override;
  void threadFinished() override;
  void threadStarted() override;
  // Returns at once in SCALED mode, where time does not wait for anyone.
  void waitForThreadStart() override;

  // Counts the calling thread as a participant before its first sleep, so
  // that virtual time waits for it (e.g. while it starts the workers).
  void registerThread();

  // MANUAL only: moves time forward by duration, stopping at each sleeper
  // deadline on the way in order; at each stop it wakes the sleepers due, one
  // at a time, and waits until every participant sleeps again or has
  // finished. It first waits for every participant to sleep, too.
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
  // The turn: wakes the first sleeper in the queue, moving the elapsed time
  // to its deadline when that is later.
  void wakeFirstSleeperLocked();
  // MAX: once every participant sleeps, the next turn (a jump to the
  // earliest deadline when nobody is due now).
  void jumpIfAllAsleepLocked();
  // The calling thread sleeps or ends: a start it was making is over.
  void settleLocked();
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
  // Started threads that have not slept on the clock yet, and how many
  // starts were announced by new threads and awaited by their starters.
  std::set<std::thread::id> starting_;
  long startsAnnounced_ = 0;
  long startsAwaited_ = 0;
  bool shutdown_ = false;
};

#endif
