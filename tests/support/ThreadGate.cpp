/*
 * One mutex guards both flags, and each change notifies all waiters on the single condition
 * variable. The test waiting for arrival and the held thread waiting for release therefore wake on
 * the same signal. A release made before the thread arrives lets it pass at once.
 */
#include "support/ThreadGate.h"

void ThreadGate::arriveAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
}

bool ThreadGate::waitForArrival(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return arrived_; });
}

void ThreadGate::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}
