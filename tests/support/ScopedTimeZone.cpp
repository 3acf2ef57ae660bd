/*
 * Saves whether TZ was set and its value, and sets the new value when one is given. On destruction
 * it restores TZ or unsets it. tzset is called after each change, so the C library's later
 * conversions use it at once.
 */
#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

ScopedTimeZone::ScopedTimeZone() {
  const char* current = std::getenv("TZ");
  wasSet_ = current != nullptr;
  previous_ = wasSet_ ? current : "";
}

ScopedTimeZone::ScopedTimeZone(const std::string& timeZone) : ScopedTimeZone() {
  ::setenv("TZ", timeZone.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (wasSet_) {
    ::setenv("TZ", previous_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}
