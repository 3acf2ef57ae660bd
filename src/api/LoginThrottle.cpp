/*
 * Counts wrong passwords and keeps lockout times per client address in a map guarded by one mutex.
 * lockoutSecondsLeft reads the map, recordWrong adds to it and may start a lockout, and
 * recordRight drops an address. Callers ask lockoutSecondsLeft before checking a password and then
 * call one of the record methods.
 */
#include "src/api/LoginThrottle.h"

#include <algorithm>

long long LoginThrottle::lockoutSecondsLeft(const std::string& address, TimePoint now) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = records_.find(address);
  if (found == records_.end() || found->second.lockedUntil <= now) return 0;
  // Rounded up, so 0.2 s left reports 1 rather than a 0 that would read as unlocked.
  auto left = std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
  return left.count();
}

void LoginThrottle::recordWrong(const std::string& address, TimePoint now) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (records_.size() >= MAX_ADDRESSES && records_.count(address) == 0) {
    forgetIdle(now);
  }
  Record& record = records_[address];
  if (++record.wrong >= MAX_WRONG_ATTEMPTS) {
    // The count restarts, so the next lockout needs another full run of wrong attempts.
    record.wrong = 0;
    std::chrono::seconds lockout = FIRST_LOCKOUT;
    // Doubles once per earlier lockout in the run: 30, 60, then 120 s; after five, 960 s is
    // clipped to the 900 s cap.
    for (int i = 0; i < record.lockouts && lockout < MAX_LOCKOUT; ++i) lockout *= 2;
    record.lockedUntil = now + std::min(lockout, MAX_LOCKOUT);
    ++record.lockouts;
  }
}

void LoginThrottle::recordRight(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.erase(address);
}

void LoginThrottle::forgetIdle(TimePoint now) {
  for (auto record = records_.begin(); record != records_.end();) {
    // The next iterator is taken before erase, which invalidates only the erased one.
    auto next = std::next(record);
    if (record->second.lockedUntil <= now) records_.erase(record);
    record = next;
  }
}
