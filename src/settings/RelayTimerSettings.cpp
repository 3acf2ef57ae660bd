/*
 * Holds one daily on/off window and an enable flag for each weekday. It converts them to minutes
 * of the day and a day bitfield, and decides from Time whether the timer is on now. Copying moves
 * values between timers without sharing locks, taking one lock at a time. Serialization, loading
 * and defaults each take one hold and then call the setters.
 */
#include "src/settings/RelayTimerSettings.h"

#include "src/settings/SettingsJson.h"
#include "utils/Time.h"

RelayTimerSettings::RelayTimerSettings(const SettingsLock& lock) : lock_(lock) {}

// The copy gets its own default-constructed lock instead of the source's, then takes the values
// through assignment.
RelayTimerSettings::RelayTimerSettings(const RelayTimerSettings& other) : lock_() { *this = other; }

// The lock itself is never copied, so an assigned timer stays under the lock it was built with.
RelayTimerSettings& RelayTimerSettings::operator=(const RelayTimerSettings& other) {
  if (this == &other) {
    return *this;
  }
  // Take the values under the other timer's lock, then store them under ours:
  // never both locks at once, so two trees can copy timers in either direction.
  int onHour, onMinute, offHour, offMinute;
  std::array<bool, DAYS_PER_WEEK> days;
  {
    auto hold = other.lock_.hold();
    onHour = other.onHour_;
    onMinute = other.onMinute_;
    offHour = other.offHour_;
    offMinute = other.offMinute_;
    days = other.enableDaysOfWeek_;
  }
  auto hold = lock_.hold();
  onHour_ = onHour;
  onMinute_ = onMinute;
  offHour_ = offHour;
  offMinute_ = offMinute;
  enableDaysOfWeek_ = days;
  return *this;
}

// Index 0 is Monday. at throws std::out_of_range for a day outside 0..DAYS_PER_WEEK-1.
bool RelayTimerSettings::getEnableDaysOfWeek(int day) const {
  auto hold = lock_.hold();
  return enableDaysOfWeek_.at(static_cast<std::size_t>(day));
}

void RelayTimerSettings::setEnableDaysOfWeek(bool enable, int day) {
  auto hold = lock_.hold();
  enableDaysOfWeek_.at(static_cast<std::size_t>(day)) = enable;
}

// Bit d is day d counted from Monday; for example, Monday and Wednesday enabled give 1 + 4 = 5.
unsigned int RelayTimerSettings::getEnableDaysOfWeek() const {
  auto hold = lock_.hold();
  unsigned int days = 0;
  for (int day = 0; day < DAYS_PER_WEEK; ++day) {
    if (enableDaysOfWeek_[static_cast<std::size_t>(day)]) {
      days |= 1u << day;
    }
  }
  return days;
}

// For example, 6:30 gives 390. There is no clamp, so an hour of 25 gives 1500.
int RelayTimerSettings::getOnMinuteOfDay() const {
  auto hold = lock_.hold();
  return onHour_ * 60 + onMinute_;
}

int RelayTimerSettings::getOffMinuteOfDay() const {
  auto hold = lock_.hold();
  return offHour_ * 60 + offMinute_;
}

bool RelayTimerSettings::isOnNow() const {
  Time now;
  // The calendar counts the days of the week from Sunday, the timer from
  // Monday.
  auto day = static_cast<std::size_t>((now.getDayOfWeek() + DAYS_PER_WEEK - 1) % DAYS_PER_WEEK);
  int minuteOfDay = now.getHour() * 60 + now.getMinute();
  // One hold, so a window being replaced is seen either old or new.
  auto hold = lock_.hold();
  // The window includes the on minute and excludes the off minute, and it needs on before off.
  // With on at 23:00 and off at 00:00 the test is 1380 <= m < 0, which is never true.
  return enableDaysOfWeek_[day] && onHour_ * 60 + onMinute_ <= minuteOfDay && minuteOfDay < offHour_ * 60 + offMinute_;
}

Json::Value RelayTimerSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["onHour"] = onHour_;
  jsonObject_["onMinute"] = onMinute_;
  jsonObject_["offHour"] = offHour_;
  jsonObject_["offMinute"] = offMinute_;
  Json::Value days(Json::arrayValue);
  for (int day = 0; day < DAYS_PER_WEEK; ++day) {
    days.append(getEnableDaysOfWeek(day));
  }
  jsonObject_["enableDaysOfWeek"] = days;
  return jsonObject_;
}

std::string RelayTimerSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int RelayTimerSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    setOnHour(json.get("onHour", 0).asInt());
    setOnMinute(json.get("onMinute", 0).asInt());
    setOffHour(json.get("offHour", 0).asInt());
    setOffMinute(json.get("offMinute", 0).asInt());
    // A missing array reads as null, so every day falls back to false. A shorter array leaves the
    // remaining days false.
    Json::Value days = json.get("enableDaysOfWeek", Json::Value());
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
      setEnableDaysOfWeek(days.get(static_cast<Json::ArrayIndex>(day), false).asBool(), day);
    }
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int RelayTimerSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// Minutes, the off hour and all days are cleared. Only the on hour depends on the type, and an
// unknown type leaves it as it was.
int RelayTimerSettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  setOnMinute(0);
  setOffHour(0);
  setOffMinute(0);
  enableDaysOfWeek_.fill(false);
  switch (type) {
    case SystemSettings::ZCOM:
      setOnHour(23);
      break;
    case SystemSettings::OPEN_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_COMMERCIAL:
    case SystemSettings::CLOSED_LOOP_COMBINATION:
    case SystemSettings::CLOSED_LOOP_POOL:
      setOnHour(0);
      break;
    default:
      SettingsJson::reportUnknownSystemType();
      break;
  }
  return 0;
}
