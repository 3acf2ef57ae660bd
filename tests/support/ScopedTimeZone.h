#ifndef ZEPHYRIX_TESTS_SCOPEDTIMEZONE_H
#define ZEPHYRIX_TESTS_SCOPEDTIMEZONE_H

#include <string>

// Makes the process convert local times with the given TZ value (a POSIX
// rule such as "XST8" needs no zone file) and puts the previous TZ back,
// set or unset, when it goes away. Also restores TZ after a test that called
// Time::setTimeZone. Use it while no other thread converts times.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& timeZone);
  // Only saves TZ, to restore it at the end.
  ScopedTimeZone();
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool wasSet_;
  std::string previous_;
};

#endif
