#ifndef ZEPHYRIX_DATETIMESETTINGS_H
#define ZEPHYRIX_DATETIMESETTINGS_H

#include <json/json.h>

#include <ctime>
#include <string>

#include "src/settings/SettingsLock.h"

// "datetimeSettings": the machine's time zone and the time last posted for
// the clock.
class DatetimeSettings {
 public:
  explicit DatetimeSettings(const SettingsLock& lock = SettingsLock());
  DatetimeSettings(const DatetimeSettings&) = delete;
  DatetimeSettings& operator=(const DatetimeSettings&) = delete;

  // A zone database name such as "US/Pacific"; a copy.
  std::string getTimezone() const { return lock_.read(timezone_); }
  void setTimezone(const std::string& timezone) { lock_.write(timezone_, timezone); }
  // Seconds since the epoch; until a time is posted, the time the tree was built.
  time_t getNewTime() const { return lock_.read(newTime_); }
  void setNewTime(time_t newTime) { lock_.write(newTime_, newTime); }

  // The zone, and the current time as text and as seconds.
  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Stores and applies the zone at once, then takes "newTime". Returns -1
  // without a valid "newTime" (absent, text, negative or fractional), which
  // stays as it was. No guard of its own: a key of the wrong type throws the
  // JSON library's error to the caller.
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();
  // Sets the system clock and the hardware clock to newTime.
  int updateDateTime();

 private:
  Json::Value jsonObject_;
  std::string timezone_;
  time_t newTime_;
  SettingsLock lock_;
};

#endif
