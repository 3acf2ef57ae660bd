/*
 * Tests a virtual clock that times the sleeps of worker threads, in manual, as-fast-as-possible
 * and scaled modes. In manual mode time moves only through advance, and an advance wakes the
 * sleepers whose deadlines fall inside it, in order. In the fast mode time jumps on while the
 * registered threads sleep. PassCounter and LoggingWorker note the virtual time of each pass, and
 * the tests compare those logs with expectedPassTimes. A test installs its clock through install
 * and stops its workers with finish, or lets them run out, before the clock goes away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hal/BlackThread.h"
#include "platform/VirtualClock.h"

namespace {

const time_t START = 1394000000;  // March 2014

// A worker that notes the clock's time on every pass and sleeps a whole
// number of seconds between passes, as the product's workers do.
class PassCounter : public BlackLib::BlackThread {
 public:
  PassCounter(Clock& clock, unsigned periodSeconds, int maximumPasses = -1)
      : clock_(clock), periodSeconds_(periodSeconds), maximumPasses_(maximumPasses) {}

  void onStartHandler() override {
    // A negative maximum means no limit. The stop flag is read only after a sleep returns, so a
    // stop request takes effect at the next wake, which finish forces through shutdown.
    for (int pass = 0; maximumPasses_ < 0 || pass < maximumPasses_; ++pass) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The time is noted before the sleep, so a worker of period p records start, start + p,
        // start + 2p and so on.
        passTimes_.push_back(clock_.nowSeconds());
      }
      sleep(periodSeconds_);
      if (stopping_) break;
    }
  }

  // Returns a copy taken under the lock, because the worker thread keeps appending.
  std::vector<time_t> passTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passTimes_;
  }
  int passes() { return static_cast<int>(passTimes().size()); }
  void requestStop() { stopping_ = true; }

 private:
  Clock& clock_;
  const unsigned periodSeconds_;
  const int maximumPasses_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<time_t> passTimes_;
};

// The times a worker starting at `start` with the given period must have seen.
std::vector<time_t> expectedPassTimes(time_t start, unsigned periodSeconds, int passes) {
  std::vector<time_t> times;
  // Example: start 100, period 3 and 3 passes give 100, 103, 106.
  for (int pass = 0; pass < passes; ++pass) times.push_back(start + pass * static_cast<time_t>(periodSeconds));
  return times;
}

class VirtualClockTest : public ::testing::Test {
 protected:
  // Reassigning the pointer destroys the previous clock, so that clock must already be uninstalled
  // and idle.
  void install(VirtualClock::Mode mode, double speed = 1.0) {
    clock_ = std::make_unique<VirtualClock>(START, mode, speed);
    setCurrentClock(clock_.get());
  }
  // Ends the run: every sleep returns, the workers see their stop request.
  void finish(std::initializer_list<PassCounter*> workers) {
    // The stop requests go first, so that each worker leaves its loop when shutdown wakes it.
    // Waiting last keeps the workers from outliving the clock.
    for (PassCounter* worker : workers) worker->requestStop();
    clock_->shutdown();
    for (PassCounter* worker : workers) worker->waitUntilFinish();
  }
  void TearDown() override { setCurrentClock(nullptr); }

  std::unique_ptr<VirtualClock> clock_;
};

}  // namespace

TEST_F(VirtualClockTest, ManualAdvanceRunsSleepingWorkersAnExactNumberOfPasses) {
  install(VirtualClock::Mode::MANUAL);
  PassCounter everySecond(*clock_, 1);
  PassCounter everyThreeSeconds(*clock_, 3);
  everySecond.run();
  everyThreeSeconds.run();
  // run returns once the worker sleeps, so only the first pass is noted before any time moves.
  EXPECT_EQ(1, everySecond.passes());
  EXPECT_EQ(START, clock_->nowSeconds());

  clock_->advance(std::chrono::seconds(6));
  EXPECT_EQ(START + 6, clock_->nowSeconds());
  // Six seconds give the one-second worker passes at 0 through 6, seven in all, and the
  // three-second worker passes at 0, 3 and 6.
  EXPECT_EQ(expectedPassTimes(START, 1, 7), everySecond.passTimes());
  EXPECT_EQ(expectedPassTimes(START, 3, 3), everyThreeSeconds.passTimes());

  // Half a period is no pass; the second half is one.
  clock_->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(7, everySecond.passes());
  clock_->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(8, everySecond.passes());
  finish({&everySecond, &everyThreeSeconds});
}

TEST_F(VirtualClockTest, SettingTheTimeKeepsTheRemainingSleepAndTheElapsedTime) {
  install(VirtualClock::Mode::MANUAL);
  PassCounter worker(*clock_, 10);
  worker.run();
  clock_->advance(std::chrono::seconds(4));
  const time_t newTime = START + 100000;
  // setTime jumps the shown time by 100000 s without adding to the elapsed time or shortening the
  // pending sleep.
  clock_->setTime(newTime);
  EXPECT_EQ(newTime, clock_->nowSeconds());
  EXPECT_EQ(std::chrono::nanoseconds(std::chrono::seconds(4)), clock_->getElapsed());
  clock_->advance(std::chrono::seconds(5));
  // Four plus five seconds leave the ten-second sleep one second short. The next second wakes it
  // at newTime + 6: four seconds before the jump plus six after it.
  EXPECT_EQ(1, worker.passes());
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ((std::vector<time_t>{START, newTime + 6}), worker.passTimes());
  finish({&worker});
}

TEST_F(VirtualClockTest, AsFastAsPossibleRunsAnHourOfWorkersInStep) {
  install(VirtualClock::Mode::MAX);
  PassCounter halfHour(*clock_, 1, 1800);
  PassCounter fullHour(*clock_, 1, 3600);
  // Time stands still while this thread starts the workers; each start
  // returns once its worker sleeps.
  clock_->registerThread();
  halfHour.run();
  fullHour.run();
  auto realStart = std::chrono::steady_clock::now();
  // Once this thread lets go, only the two workers decide when the clock moves.
  clock_->threadFinished();
  // The shorter worker ends half-way; its end must not hold the clock.
  fullHour.waitUntilFinish();
  halfHour.waitUntilFinish();
  auto realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  EXPECT_EQ(expectedPassTimes(START, 1, 1800), halfHour.passTimes());
  EXPECT_EQ(expectedPassTimes(START, 1, 3600), fullHour.passTimes());
  // The clock stops at the longer worker's final wake, 3600 one-second sleeps after the start.
  EXPECT_EQ(START + 3600, clock_->nowSeconds());
  // The bound on real time shows that virtual seconds were skipped rather than waited out.
  EXPECT_LT(realSeconds, 20.0);
}

namespace {
// Workers that share one log of who passed when, and count how many of them
// are inside a pass at once.
struct SharedPasses {
  std::mutex mutex;
  std::vector<std::pair<int, time_t>> log;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
};

class LoggingWorker : public BlackLib::BlackThread {
 public:
  LoggingWorker(SharedPasses& shared, int id, int passes) : shared_(shared), id_(id), passes_(passes) {}
  void onStartHandler() override {
    for (int pass = 0; pass < passes_; ++pass) {
      // inside counts the workers between this increment and the decrement below. The
      // compare-exchange loop raises mostInside to that count, retrying if another thread changed
      // mostInside first, and stops once the stored value is at least as high.
      int inside = ++shared_.inside;
      int most = shared_.mostInside.load();
      while (inside > most && !shared_.mostInside.compare_exchange_weak(most, inside)) {
      }
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        // currentClock() is used here, so the log holds the time of whichever clock is installed
        // when the pass runs.
        shared_.log.emplace_back(id_, currentClock().nowSeconds());
      }
      // A pass takes a little real time, so that overlapping passes show.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      --shared_.inside;
      sleep(1);
    }
  }

 private:
  SharedPasses& shared_;
  const int id_;
  const int passes_;
};
}  // namespace

TEST_F(VirtualClockTest, ParticipantsTakeTurnsInTheOrderTheyStarted) {
  for (VirtualClock::Mode mode : {VirtualClock::Mode::MAX, VirtualClock::Mode::MANUAL}) {
    install(mode);
    SharedPasses shared;
    const int passes = 50;
    LoggingWorker first(shared, 0, passes), second(shared, 1, passes), third(shared, 2, passes);
    clock_->registerThread();
    // With this thread registered, time holds still while the three workers start, so all three
    // first passes land at START.
    for (LoggingWorker* worker : {&first, &second, &third}) worker->run();
    // Each start returned once its worker slept: the first passes are done.
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      EXPECT_EQ(3u, shared.log.size());
    }
    clock_->threadFinished();
    // In manual mode the remaining 49 passes and the final sleep need 50 seconds of advance. In
    // the fast mode the workers move the clock themselves.
    if (mode == VirtualClock::Mode::MANUAL) clock_->advance(std::chrono::seconds(passes));
    for (LoggingWorker* worker : {&first, &second, &third}) worker->waitUntilFinish();
    std::vector<std::pair<int, time_t>> expected;
    for (int pass = 0; pass < passes; ++pass) {
      // The expected log has the three workers in start order at each second, so no worker may
      // begin a pass before the others have finished theirs.
      for (int id = 0; id < 3; ++id) expected.emplace_back(id, START + pass);
    }
    EXPECT_EQ(expected, shared.log) << static_cast<int>(mode);
    // A peak of one inside at a time shows that no passes overlapped, despite their 50 µs of real
    // work.
    EXPECT_EQ(1, shared.mostInside.load()) << static_cast<int>(mode);
    // The clock is uninstalled before install replaces it on the next round.
    setCurrentClock(nullptr);
  }
}

TEST_F(VirtualClockTest, ScaledModeRunsAtItsSpeed) {
  struct Case {
    double speed;
    std::chrono::milliseconds virtualSleep;
  };
  // One speed is faster than real time and one slower. 1000 virtual ms at speed 50 and 10 virtual
  // ms at speed 0.5 should each take about 20 real ms.
  for (const Case& c : {Case{50.0, std::chrono::milliseconds(1000)}, Case{0.5, std::chrono::milliseconds(10)}}) {
    install(VirtualClock::Mode::SCALED, c.speed);
    auto realStart = std::chrono::steady_clock::now();
    struct timespec virtualStart = clock_->now();
    clock_->sleepFor(c.virtualSleep);
    struct timespec virtualEnd = clock_->now();
    auto real = std::chrono::steady_clock::now() - realStart;
    double realMilliseconds = std::chrono::duration<double, std::milli>(real).count();
    double virtualMilliseconds = (virtualEnd.tv_sec - virtualStart.tv_sec) * 1000.0 +
                                 (virtualEnd.tv_nsec - virtualStart.tv_nsec) / 1e6;
    double expectedRealMilliseconds = c.virtualSleep.count() / c.speed;
    EXPECT_GE(virtualMilliseconds, c.virtualSleep.count()) << c.speed;
    // The bounds allow 5 % under the expected real time and up to half a second over it for
    // scheduling delays.
    EXPECT_GE(realMilliseconds, expectedRealMilliseconds * 0.95) << c.speed;
    EXPECT_LT(realMilliseconds, expectedRealMilliseconds + 500) << c.speed;
    EXPECT_NEAR(virtualMilliseconds / realMilliseconds, c.speed, c.speed * 0.5) << c.speed;
  }
}

TEST_F(VirtualClockTest, ShutdownWakesSleepersAndEndsLaterSleeps) {
  install(VirtualClock::Mode::MANUAL);
  PassCounter worker(*clock_, 3600);
  worker.run();
  finish({&worker});
  EXPECT_EQ(1, worker.passes());
  EXPECT_TRUE(worker.isFinished());
  // After shutdown a sleep returns at once and moves no virtual time.
  clock_->sleepFor(std::chrono::hours(1));
  EXPECT_EQ(START, clock_->nowSeconds());
}

namespace {
// A thread that waits for input on a pipe through the clock and notes what
// the wait returned and when.
class InputWaiter {
 public:
  InputWaiter(VirtualClock& clock, std::chrono::nanoseconds timeout) : clock_(clock) {
    // If the pipe fails, both ends are set to -1 rather than left unset.
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    thread_ = std::thread([this, timeout] {
      result_ = currentClock().waitForInput(pipe_[0], timeout);
      returnedAt_ = clock_.nowSeconds();
      returned_ = true;
      // As the main thread does in the fast-mode tests, this thread tells the clock it takes no
      // further part.
      currentClock().threadFinished();
    });
  }
  ~InputWaiter() {
    if (thread_.joinable()) thread_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  void send() { ASSERT_EQ(1, ::write(pipe_[1], "x", 1)); }
  void join() { thread_.join(); }
  bool returned() const { return returned_; }
  int result() const { return result_; }
  time_t returnedAt() const { return returnedAt_; }

 private:
  VirtualClock& clock_;
  int pipe_[2];
  std::atomic<bool> returned_{false};
  std::atomic<int> result_{-2};
  std::atomic<time_t> returnedAt_{0};
  std::thread thread_;
};
}  // namespace

TEST_F(VirtualClockTest, WaitForInputTimesOutOnVirtualTimeAndWakesOnInput) {
  install(VirtualClock::Mode::MANUAL);
  InputWaiter silent(*clock_, std::chrono::seconds(60));
  // This waits until the waiter is blocked in the clock, so the advances below count against its
  // deadline.
  clock_->waitForSleepers(1);
  clock_->advance(std::chrono::seconds(59));
  EXPECT_FALSE(silent.returned());
  clock_->advance(std::chrono::seconds(1));
  silent.join();
  // The timeout gives 0, at exactly the 60 s deadline.
  EXPECT_EQ(0, silent.result());
  EXPECT_EQ(START + 60, silent.returnedAt());

  InputWaiter spoken(*clock_, std::chrono::seconds(60));
  clock_->waitForSleepers(1);
  spoken.send();
  spoken.join();
  EXPECT_EQ(1, spoken.result());
  // Input wakes the waiter with 1 and moves no time, so it reads the time where the first waiter
  // left it.
  EXPECT_EQ(START + 60, spoken.returnedAt());
}

TEST_F(VirtualClockTest, AsFastAsPossibleRunsOnWhileAThreadWaitsForInput) {
  install(VirtualClock::Mode::MAX);
  // A negative timeout waits without a limit.
  InputWaiter waiter(*clock_, std::chrono::nanoseconds(-1));
  clock_->waitForSleepers(1);
  PassCounter worker(*clock_, 1);
  worker.run();
  // Without limit the waiter holds no deadline: time runs on the worker's.
  while (worker.passes() < 100) std::this_thread::yield();
  EXPECT_FALSE(waiter.returned());
  waiter.send();
  waiter.join();
  EXPECT_EQ(1, waiter.result());
  finish({&worker});
}
