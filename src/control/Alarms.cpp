/*
 * Holds the running alarms in one vector under a mutex, so set, isActive and getActiveAlarms may
 * be called from any thread. Codes match by their text. set logs only when an alarm changes state,
 * and getJsonObject formats a copy outside the lock.
 */
#include "src/control/Alarms.h"

#include <algorithm>
#include <iostream>

#include "utils/Time.h"

const char* const Alarms::NO_FLOW = "NO_FLOW";
const char* const Alarms::T1_FAULT = "T1_FAULT";
const char* const Alarms::T2_FAULT = "T2_FAULT";
const char* const Alarms::FLOW_SENSOR_FAULT = "FLOW_SENSOR_FAULT";
const char* const Alarms::COLLECTOR_HIGH_LIMIT = "COLLECTOR_HIGH_LIMIT";
const char* const Alarms::STORAGE_FAULT = "STORAGE_FAULT";
const char* const Alarms::UPGRADE_FAILED = "UPGRADE_FAILED";

namespace {
// A message may carry a name from the settings: a line break in it would
// forge a line of the log, so control characters become blanks.
std::string oneLine(const std::string& message) {
  std::string line = message;
  for (char& c : line) {
    // For example "Pump\nAlarm" becomes "Pump Alarm"; bytes above 0x7f, such as UTF-8 text, are
    // kept.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}
}  // namespace

void Alarms::set(const std::string& code, bool active, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto running = std::find_if(active_.begin(), active_.end(), [&code](const Alarm& alarm) { return alarm.code == code; });
  bool isRunning = running != active_.end();
  // A repeated call in the same state returns here, which keeps the log to one line per change.
  if (active == isRunning) return;
  Time now;
  if (active) {
    active_.push_back({code, oneLine(message), now.getEpochTime()});
    std::cerr << "Alarm " << code << " started " << now.getAsString(false) << ": " << active_.back().message
              << std::endl;
  } else {
    std::cerr << "Alarm " << code << " ended " << now.getAsString(false) << " after "
              << static_cast<long long>(now.getEpochTime() - running->since) << " s" << std::endl;
    // The erase comes after the log line, which still reads the alarm's start through the
    // iterator.
    active_.erase(running);
  }
}

bool Alarms::isActive(const std::string& code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(active_.begin(), active_.end(), [&code](const Alarm& alarm) { return alarm.code == code; });
}

std::vector<Alarms::Alarm> Alarms::getActiveAlarms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

Json::Value Alarms::getJsonObject() const {
  Json::Value list(Json::arrayValue);
  // The copy lets the lock go before the times are formatted.
  for (const Alarm& alarm : getActiveAlarms()) {
    Json::Value element(Json::objectValue);
    element["code"] = alarm.code;
    element["message"] = alarm.message;
    element["since"] = Time(alarm.since).getAsString(false);
    list.append(element);
  }
  return list;
}
