#ifndef ZEPHYRIX_ALARMS_H
#define ZEPHYRIX_ALARMS_H

#include <json/json.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// The alarms that tell the owner something needs attention: each has a
// stable code, a message and the time it started, and disappears when its
// condition ends. A line goes to standard error when an alarm starts and
// when it ends, never once per pass. The operation thread sets most of them;
// any thread may set one (storage, upgrade), so the list guards itself.
class Alarms {
 public:
  // The codes: stable, read by the pages, the MQTT state and the metrics.
  static const char* const NO_FLOW;
  static const char* const T1_FAULT;
  static const char* const T2_FAULT;
  static const char* const FLOW_SENSOR_FAULT;
  static const char* const COLLECTOR_HIGH_LIMIT;
  static const char* const STORAGE_FAULT;
  static const char* const UPGRADE_FAILED;

  struct Alarm {
    std::string code;
    std::string message;
    time_t since;  // epoch second the alarm started
  };

  Alarms() = default;
  Alarms(const Alarms&) = delete;
  Alarms& operator=(const Alarms&) = delete;

  // Starts the alarm when active and not yet running (its message is the one
  // given then, on one line), ends it when not active; otherwise changes
  // nothing.
  void set(const std::string& code, bool active, const std::string& message);
  bool isActive(const std::string& code) const;
  // The running alarms, oldest first.
  std::vector<Alarm> getActiveAlarms() const;
  // The running alarms as a JSON list of {"code", "message", "since"}, the
  // start in the status document's time form; empty when all is well.
  Json::Value getJsonObject() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Alarm> active_;
};

#endif
