#ifndef ZEPHYRIX_LOGINTHROTTLE_H
#define ZEPHYRIX_LOGINTHROTTLE_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Wrong login passwords per client address: after MAX_WRONG_ATTEMPTS in a row
// the address is locked out for LOCKOUT, during which its attempts are
// refused without being checked. Nothing sleeps; callers pass the time.
class LoginThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int MAX_WRONG_ATTEMPTS = 5;
  static constexpr std::chrono::seconds LOCKOUT{30};
  // Addresses remembered at most; the ones with nothing pending go first.
  static constexpr std::size_t MAX_ADDRESSES = 4096;

  // Seconds left of the address's lockout, 0 when it may try.
  long long lockoutSecondsLeft(const std::string& address, TimePoint now);
  void recordWrong(const std::string& address, TimePoint now);
  void recordRight(const std::string& address);

 private:
  struct Record {
    int wrong = 0;
    TimePoint lockedUntil{};
  };
  void forgetIdle(TimePoint now);

  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

#endif
