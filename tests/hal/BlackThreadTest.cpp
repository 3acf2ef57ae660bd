#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hal/BlackThread.h"

namespace {

using BlackLib::BlackThread;

// Counts its handlers; the start handler can be held until released and can
// stop itself, and it notes the scheduling class it runs under.
class ProbeWorker : public BlackThread {
 public:
  enum Ending { RETURN, STOP };
  explicit ProbeWorker(Ending ending = RETURN, bool holdUntilReleased = false)
      : ending_(ending), held_(holdUntilReleased) {}

  void onStartHandler() override {
    ++starts_;
    struct sched_param parameters {};
    int policy = -1;
    ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
    policy_ = policy;
    schedulingPriority_ = parameters.sched_priority;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return !held_; });
    }
    if (ending_ == STOP) {
      struct Unwound {
        std::atomic<int>& count;
        ~Unwound() { ++count; }
      } local{destructorsRun_};
      stop();
      ++afterStop_;
    }
  }
  void onStopHandler() override { ++stops_; }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

  std::atomic<int> starts_{0}, stops_{0}, afterStop_{0}, destructorsRun_{0};
  std::atomic<int> policy_{-1}, schedulingPriority_{-1};

 private:
  const Ending ending_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
};

}  // namespace

TEST(BlackThread, HandlerReturningAtOnceEndsStoppedWithOneStopCall) {
  // Repeated, because a thread that ends before run() returns is the race.
  for (int round = 0; round < 500; ++round) {
    ProbeWorker worker;
    ASSERT_EQ(BlackThread::Stateless, worker.getState());
    worker.run();
    ASSERT_TRUE(worker.isCreated());
    worker.waitUntilFinish();
    ASSERT_EQ(BlackThread::Stopped, worker.getState()) << round;
    ASSERT_TRUE(worker.isFinished());
    ASSERT_FALSE(worker.isRunning());
    ASSERT_EQ(1, worker.starts_.load());
    ASSERT_EQ(1, worker.stops_.load());
  }
}

TEST(BlackThread, RunWhileRunningMakesNoSecondThreadButAStoppedWorkerRestarts) {
  ProbeWorker worker(ProbeWorker::RETURN, true);
  worker.run();
  worker.run();
  EXPECT_TRUE(worker.isRunning());
  worker.release();
  worker.waitUntilFinish();
  EXPECT_EQ(1, worker.starts_.load());
  EXPECT_EQ(1, worker.stops_.load());

  worker.run();
  worker.waitUntilFinish();
  EXPECT_EQ(2, worker.starts_.load());
  EXPECT_EQ(2, worker.stops_.load());
  EXPECT_TRUE(worker.isFinished());
}

TEST(BlackThread, StopInsideTheHandlerUnwindsAndStillRunsTheStopHandler) {
  ProbeWorker worker(ProbeWorker::STOP, true);
  worker.run();
  // From another thread stop() must not end that thread (here: the test).
  worker.stop();
  worker.release();
  worker.waitUntilFinish();
  EXPECT_EQ(0, worker.afterStop_.load());
  EXPECT_EQ(1, worker.destructorsRun_.load());
  EXPECT_EQ(1, worker.stops_.load());
  EXPECT_TRUE(worker.isFinished());
}

// Loops on a sleep, as every worker of the controller does.
class SleepingWorker : public BlackThread {
 public:
  void onStartHandler() override {
    for (;;) {
      ++passes_;
      msleep(1);
    }
  }
  void onStopHandler() override { ++stops_; }
  std::atomic<int> passes_{0}, stops_{0};
};

TEST(BlackThread, RequestedStopEndsTheWorkerAtItsNextSleepAndARunStartsItAgain) {
  SleepingWorker worker;
  for (int round = 1; round <= 2; ++round) {
    worker.run();
    ASSERT_TRUE(worker.isCreated());
    worker.requestStop();
    worker.waitUntilFinish();  // returns only because the loop ended
    EXPECT_TRUE(worker.isFinished());
    EXPECT_EQ(round, worker.stops_.load());
  }
  EXPECT_GE(worker.passes_.load(), 2);
}

TEST(BlackThread, SchedulingClassIsSetExplicitly) {
  // The starter runs as a batch thread; a default worker must not inherit it.
  int defaultPolicy = -1;
  int idlePolicy = -1;
  std::thread starter([&] {
    struct sched_param none {};
    ASSERT_EQ(0, ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none));
    ProbeWorker defaultWorker;
    defaultWorker.run();
    defaultWorker.waitUntilFinish();
    defaultPolicy = defaultWorker.policy_;
    ProbeWorker idleWorker;
    idleWorker.setPriority(BlackThread::PriorityIDLE);
    idleWorker.run();
    idleWorker.waitUntilFinish();
    idlePolicy = idleWorker.policy_;
  });
  starter.join();
  EXPECT_EQ(SCHED_OTHER, defaultPolicy);
  EXPECT_EQ(SCHED_IDLE, idlePolicy);
}

TEST(BlackThread, RealTimeClassRunsRoundRobinOrIsNotCreatedWithoutPrivilege) {
  ProbeWorker worker;
  // Linux allows 1..99; the scale tops out 18 below.
  EXPECT_EQ((std::vector<int>{1, 21, 41, 61, 81}), worker.getPriorities());
  worker.setPriority(BlackThread::PriorityHIGH);
  worker.run();
  if (worker.isCreated()) {
    worker.waitUntilFinish();
    EXPECT_EQ(SCHED_RR, worker.policy_.load());
    EXPECT_EQ(61, worker.schedulingPriority_.load());
    EXPECT_EQ(BlackThread::PriorityHIGH, worker.getPriority());
  } else {
    EXPECT_EQ(BlackThread::Stateless, worker.getState());
    EXPECT_EQ(0, worker.starts_.load());
    // Back to the default class, the same worker starts.
    worker.setPriority(BlackThread::PriorityDEFAULT);
    worker.run();
    worker.waitUntilFinish();
    EXPECT_EQ(SCHED_OTHER, worker.policy_.load());
  }
  EXPECT_EQ(1, worker.starts_.load());
}
