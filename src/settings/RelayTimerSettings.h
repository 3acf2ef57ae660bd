#ifndef ZEPHYRIX_RELAYTIMERSETTINGS_H
#define ZEPHYRIX_RELAYTIMERSETTINGS_H

#include <json/json.h>

#include <array>
#include <string>

#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// A daily on/off window of relay three ("relayTimer1", "relayTimer2"), local
// time, on the enabled days of the week (day 0 is Monday, 6 Sunday).
class RelayTimerSettings {
 public:
  static const int DAYS_PER_WEEK = 7;

  explicit RelayTimerSettings(const SettingsLock& lock = SettingsLock());
  // A copy has a lock of its own; assignment copies the values only and
  // keeps the lock of the tree the timer belongs to.
  RelayTimerSettings(const RelayTimerSettings& other);
  RelayTimerSettings& operator=(const RelayTimerSettings& other);

  int getOnHour() const { return lock_.read(onHour_); }
  void setOnHour(int value) { lock_.write(onHour_, value); }
  int getOnMinute() const { return lock_.read(onMinute_); }
  void setOnMinute(int value) { lock_.write(onMinute_, value); }
  int getOffHour() const { return lock_.read(offHour_); }
  void setOffHour(int value) { lock_.write(offHour_, value); }
  int getOffMinute() const { return lock_.read(offMinute_); }
  void setOffMinute(int value) { lock_.write(offMinute_, value); }
  // day 0..6; throws std::out_of_range for any other day.
  bool getEnableDaysOfWeek(int day) const;
  void setEnableDaysOfWeek(bool enable, int day);
  // Bit d set when day d is enabled.
  unsigned int getEnableDaysOfWeek() const;

  int getOnMinuteOfDay() const;
  int getOffMinuteOfDay() const;
  // Whether the window is on at the current local time: on an enabled day,
  // from the on minute (included) to the off minute (excluded). A window
  // whose off time is not after its on time is never on; none crosses
  // midnight.
  bool isOnNow() const;

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  int loadDefaults(SystemSettings::SystemType type);

 private:
  Json::Value jsonObject_;
  int onHour_ = 0;
  int onMinute_ = 0;
  int offHour_ = 0;
  int offMinute_ = 0;
  std::array<bool, DAYS_PER_WEEK> enableDaysOfWeek_{};
  SettingsLock lock_;
};

#endif
