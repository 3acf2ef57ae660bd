#ifndef ZEPHYRIX_TESTS_THREADGATE_H
#define ZEPHYRIX_TESTS_THREADGATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds a thread at a known point until the test lets it go on: the thread
// calls arriveAndWait(), the test waits for the arrival, looks at what the
// others do meanwhile, then calls release().
class ThreadGate {
 public:
  void arriveAndWait();
  // False when no thread arrived within the time.
  bool waitForArrival(std::chrono::seconds timeout = std::chrono::seconds(10));
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

#endif
