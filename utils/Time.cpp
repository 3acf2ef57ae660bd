#include "utils/Time.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "platform/Clock.h"
#include "utils/AtomicFile.h"

const std::array<std::string, 12> Time::MONTH_NAMES = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const std::string Time::TIMEZONE_BASE_PATH = "/usr/share/zoneinfo/";
const std::string Time::LOCALTIME_FILE = "/etc/localtime";

namespace {

const int MONTH_LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const long long SECONDS_PER_DAY = 86400;

// TZ is process-wide: a zone change (setenv, tzset) takes this lock
// exclusively, every local-time conversion shares it, so no conversion reads
// the environment while it is rewritten.
std::shared_mutex& zoneMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

bool isLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Whole days, rounded towards the past also before 1970.
int floorDays(long long seconds) {
  long long days = seconds / SECONDS_PER_DAY;
  if (seconds % SECONDS_PER_DAY < 0) --days;
  return static_cast<int>(days);
}

int epochMonthOf(const struct tm& fields) { return (fields.tm_year + 1900 - 1971) * 12 + fields.tm_mon; }

}  // namespace

Time::Time() : epochTime_(currentClock().nowSeconds()) {}

Time::Time(time_t epochTime) : epochTime_(epochTime) {}

void Time::snapshot() { epochTime_ = currentClock().nowSeconds(); }

struct tm Time::localFields() const {
  struct tm breakdown {};
  std::shared_lock<std::shared_mutex> lock(zoneMutex());
  if (::localtime_r(&epochTime_, &breakdown) == nullptr) {
    return tm{};
  }
  return breakdown;
}

int Time::getYear() const { return localFields().tm_year + 1900; }
int Time::getMonth() const { return localFields().tm_mon; }
std::string Time::getMonthName() const { return MONTH_NAMES.at(static_cast<std::size_t>(getMonth())); }
int Time::getDayOfMonth() const { return localFields().tm_mday; }
int Time::getDayOfWeek() const { return localFields().tm_wday; }
int Time::getHour() const { return localFields().tm_hour; }
int Time::getMinute() const { return localFields().tm_min; }
int Time::getSecond() const { return localFields().tm_sec; }

int Time::getSecondsSinceMidnight() const {
  struct tm fields = localFields();
  return fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

std::string Time::format(const char* pattern, const char* failure) const {
  char buffer[200];
  struct tm breakdown {};
  // strftime reads the zone too (%Z), so it stays under the lock.
  std::shared_lock<std::shared_mutex> lock(zoneMutex());
  if (::localtime_r(&epochTime_, &breakdown) == nullptr) {
    return failure;
  }
  std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &breakdown);
  return length == 0 ? std::string(failure) : std::string(buffer, length);
}

std::string Time::getAsString(bool fileNameForm) const {
  return format(fileNameForm ? "%Y/%m/%d_%H:%M:%S" : "%Y/%m/%d %H:%M:%S", "ERROR");
}

std::string Time::getTimeZone() const { return format("%Z[%z]", "UNKOWN"); }

int Time::getEpochDay() const { return floorDays(epochTime_); }

int Time::getEpochMonth() const { return epochMonthOf(localFields()); }

int Time::getEpochDayLocal() const {
  return floorDays(static_cast<long long>(epochTime_) + getLocalSecondOffset(epochTime_));
}

int Time::getEpochMonthLocal() const {
  long long shifted = static_cast<long long>(epochTime_) + getLocalSecondOffset(epochTime_);
  return Time(static_cast<time_t>(shifted)).getEpochMonth();
}

time_t Time::mkgmtime(struct tm* breakdown) {
  long long year = static_cast<long long>(breakdown->tm_year) + 1900;
  int month = breakdown->tm_mon;
  if (year < 1970 || month < 0 || month > 11 || breakdown->tm_mday < 1) {
    return -1;
  }
  bool leap = isLeapYear(year);
  int monthLength = MONTH_LENGTHS[month] + (month == 1 && leap ? 1 : 0);
  if (breakdown->tm_mday > monthLength || breakdown->tm_hour < 0 || breakdown->tm_hour > 23 ||
      breakdown->tm_min < 0 || breakdown->tm_min > 59 || breakdown->tm_sec < 0 || breakdown->tm_sec > 61) {
    return -1;
  }
  int dayOfYear = breakdown->tm_mday - 1;
  for (int earlier = 0; earlier < month; ++earlier) {
    dayOfYear += MONTH_LENGTHS[earlier];
  }
  if (month > 1 && leap) {
    ++dayOfYear;
  }
  long long days = (year - 1969) / 4 - (year - 1901) / 100 + (year - 1601) / 400 + (year - 1970) * 365 + dayOfYear;
  long long seconds =
      days * SECONDS_PER_DAY + breakdown->tm_hour * 3600LL + breakdown->tm_min * 60LL + breakdown->tm_sec;
  // A 32-bit time_t ends in January 2038.
  if (seconds > static_cast<long long>(std::numeric_limits<time_t>::max())) {
    return -1;
  }
  breakdown->tm_yday = dayOfYear;
  breakdown->tm_wday = static_cast<int>((days + 4) % 7);
  breakdown->tm_isdst = 0;
  return static_cast<time_t>(seconds);
}

time_t Time::getLocalSecondOffset(time_t t) {
  struct tm local {};
  std::shared_lock<std::shared_mutex> lock(zoneMutex());
  if (::localtime_r(&t, &local) == nullptr) {
    return 0;
  }
  struct tm readAsUtc = local;
  time_t utcReading = mkgmtime(&readAsUtc);
  if (utcReading == -1) {
    // A local date before 1970 (the first hours of 1970 west of Greenwich,
    // where a board without a set clock starts) or past the end of time_t:
    // the C library knows the offset it applied.
    return static_cast<time_t>(local.tm_gmtoff);
  }
  struct tm asLocal = local;
  return utcReading - ::mktime(&asLocal);
}

bool Time::isWellFormedZoneName(const std::string& zoneName) {
  // A name under the zone directory: no absolute path, no way out of it, and
  // nothing a shell or the TZ variable would read as more than a name.
  if (zoneName.empty() || zoneName.front() == '/' || zoneName.find("..") != std::string::npos) {
    return false;
  }
  for (char c : zoneName) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && c != '-' && c != '+' && c != '/') {
      return false;
    }
  }
  return true;
}

int Time::setTimeZone(const std::string& zoneName) {
  if (!isWellFormedZoneName(zoneName)) {
    std::cerr << "Refused time zone name \"" << zoneName << "\"; the zone stays as it was" << std::endl;
    return -1;
  }
  std::string linkPath = BlackLib::systemPath(LOCALTIME_FILE);
  std::string zonePath = TIMEZONE_BASE_PATH + zoneName;
  // One change at a time, and no conversion while TZ is rewritten.
  std::unique_lock<std::shared_mutex> lock(zoneMutex());
  std::cout << "timezonePath:" << zonePath << std::endl;
  // A new link beside the old one, renamed over it: the zone link is never
  // missing, whatever moment the power goes.
  // New links that a power cut left behind go first.
  std::string newLinkPath = linkPath + ".tmp-" + std::to_string(::getpid());
  AtomicFile::removeLeftovers(linkPath);
  if (::symlink(zonePath.c_str(), newLinkPath.c_str()) != 0) {
    int error = errno;
    std::cerr << "Error creating symlink to " << zonePath << std::endl << std::strerror(error) << std::endl;
  } else if (::rename(newLinkPath.c_str(), linkPath.c_str()) != 0) {
    int error = errno;
    std::cerr << "Error replacing " << linkPath << std::endl << std::strerror(error) << std::endl;
    ::unlink(newLinkPath.c_str());
  }
  ::setenv("TZ", zoneName.c_str(), 1);
  ::tzset();
  return 0;
}

int Time::updateSystemTime(time_t epochTime) { return BlackLib::systemActions().setSystemClock(epochTime); }

int Time::updateRtc() { return BlackLib::systemActions().writeHardwareClock("/sbin/hwclock -w -f /dev/rtc1"); }
