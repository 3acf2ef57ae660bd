/*
 * Keeps the time zone and a posted time. Loading applies the zone to the process at once and
 * stores the time, which updateDateTime later writes to the system and hardware clocks. The JSON
 * sent out reports the present time, not the stored one.
 */
#include "src/settings/DatetimeSettings.h"

#include <limits>

#include "src/settings/SettingsJson.h"
#include "utils/Time.h"

namespace {
const char* const DEFAULT_TIMEZONE = "US/Pacific";
}

DatetimeSettings::DatetimeSettings(const SettingsLock& lock) : newTime_(Time().getEpochTime()), lock_(lock) {
  // loadDefaults sets only the zone field, so the zone in force is not changed by construction.
  loadDefaults();
}

Json::Value DatetimeSettings::getJsonObject() {
  Time now;
  auto hold = lock_.hold();
  jsonObject_["timezone"] = timezone_;
  jsonObject_["displayTime"] = now.getAsString(false);
  jsonObject_["newTime"] = static_cast<Json::UInt64>(now.getEpochTime());
  return jsonObject_;
}

std::string DatetimeSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int DatetimeSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  // A zone name that is refused leaves the zone in force, and in the tree.
  std::string zone = json.get("timezone", DEFAULT_TIMEZONE).asString();
  if (Time::setTimeZone(zone) == 0) {
    setTimezone(zone);
  }
  Json::Value newTime = json.get("newTime", "0");
  // The default "0" is text, so isUInt64 fails and a missing key returns -1 after the zone step.
  // The upper bound keeps the value within time_t before the cast.
  if (!newTime.isUInt64() || newTime.asUInt64() > static_cast<Json::UInt64>(std::numeric_limits<time_t>::max())) {
    return -1;
  }
  setNewTime(static_cast<time_t>(newTime.asUInt64()));
  return 0;
}

int DatetimeSettings::loadDefaults() {
  setTimezone(DEFAULT_TIMEZONE);
  return 0;
}

int DatetimeSettings::updateDateTime() {
  Time::updateSystemTime(getNewTime());
  Time::updateRtc();
  return 0;
}
