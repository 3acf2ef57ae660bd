#ifndef ZEPHYRIX_LOGINTHROTTLE_H
#define ZEPHYRIX_LOGINTHROTTLE_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Wrong login passwords per client address: after MAX_WRONG_ATTEMPTS in a row
// the address is locked out, during which its attempts are refused without
// being checked. The first lockout lasts FIRST_LOCKOUT, each further one in a
// row twice the one before, up to MAX_LOCKOUT; a right password starts the
// address afresh. An address that has not failed is never locked out.
// Nothing sleeps; callers pass the time.
class LoginThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int MAX_WRONG_ATTEMPTS = 5;
  static constexpr std::chrono::seconds FIRST_LOCKOUT{30};
  static constexpr std::chrono::seconds MAX_LOCKOUT{15 * 60};
  // Addresses remembered at most; the ones with nothing pending go first.
  static constexpr std::size_t MAX_ADDRESSES = 4096;

  // Seconds left of the address's lockout, 0 when it may try.
  long long lockoutSecondsLeft(const std::string& address, TimePoint now);
  void recordWrong(const std::string& address, TimePoint now);
  void recordRight(const std::string& address);

 private:
  struct Record {
    int wrong = 0;
    int lockouts = 0;  // in a row
    TimePoint lockedUntil{};
  };
  void forgetIdle(TimePoint now);

  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

#endif
