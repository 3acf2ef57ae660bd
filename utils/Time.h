#ifndef ZEPHYRIX_TIME_H
#define ZEPHYRIX_TIME_H

#include <array>
#include <ctime>
#include <string>

// A wall-clock instant in whole seconds since the Unix epoch, read through
// the local calendar of the machine's time zone. Every controller, logger and
// link that needs "now" builds one on the spot. On the board time_t is 32 bits.
//
// Local-time conversions are safe from any thread, also while another thread
// changes the zone with setTimeZone().
class Time {
 public:
  static const std::array<std::string, 12> MONTH_NAMES;
  static const std::string TIMEZONE_BASE_PATH;
  static const std::string LOCALTIME_FILE;

  // The current time of the installed clock.
  Time();
  explicit Time(time_t epochTime);

  // Re-reads the current time of the installed clock.
  void snapshot();
  time_t getEpochTime() const { return epochTime_; }
  void setEpochTime(time_t epochTime) { epochTime_ = epochTime; }

  // Local calendar fields.
  int getYear() const;
  int getMonth() const;  // 0..11
  std::string getMonthName() const;
  int getDayOfMonth() const;  // 1..31
  int getDayOfWeek() const;   // 0 = Sunday
  int getHour() const;
  int getMinute() const;
  int getSecond() const;
  int getSecondsSinceMidnight() const;

  // "2014/03/05_06:07:08" with fileNameForm, else "2014/03/05 06:07:08";
  // "ERROR" when the time cannot be formatted.
  std::string getAsString(bool fileNameForm) const;
  // Zone abbreviation and offset, e.g. "PST[-0800]"; "UNKOWN" on failure.
  std::string getTimeZone() const;

  // UTC days since 1970-01-01 (days before it are negative).
  int getEpochDay() const;
  // Months since January 1971 of the local calendar (December 1970 is -1).
  int getEpochMonth() const;
  // The day counter of the local wall-clock reading.
  int getEpochDayLocal() const;
  // The month counter of a Time shifted by the local offset, read through the
  // local calendar again: the monthly energy records are keyed by this value,
  // so its changeover moment must stay as it is.
  int getEpochMonthLocal() const;

  // The inverse of gmtime for a breakdown from 1970 on: fills tm_yday,
  // tm_wday and clears tm_isdst. -1 for a breakdown out of range (a field
  // outside its range, a day the month does not have, a year before 1970 or
  // a value time_t cannot hold).
  static time_t mkgmtime(struct tm* breakdown);
  // The local wall-clock reading of t minus t: the zone's offset in seconds
  // including daylight saving, negative west of Greenwich.
  static time_t getLocalSecondOffset(time_t t);

  // Points the machine's zone link at the named zone (a new link renamed over
  // the old one) and makes this process convert with it. File problems are
  // reported on standard error and return 0; a zone name that is not well
  // formed is refused with -1 and the zone stays as it was.
  static int setTimeZone(const std::string& zoneName);
  // Not empty, not absolute, no "..", only letters, digits, "_", "-", "+"
  // and "/". A well-formed name need not name an installed zone.
  static bool isWellFormedZoneName(const std::string& zoneName);
  // Sets the system clock; 0 on success, -1 on failure.
  static int updateSystemTime(time_t epochTime);
  // Copies the system time to the hardware clock; the shell status.
  static int updateRtc();

 private:
  // The local breakdown of epochTime_ (all zero when the C library cannot
  // convert it).
  struct tm localFields() const;
  std::string format(const char* pattern, const char* failure) const;

  time_t epochTime_;
};

#endif
