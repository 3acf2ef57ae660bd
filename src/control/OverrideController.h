#ifndef ZEPHYRIX_OVERRIDECONTROLLER_H
#define ZEPHYRIX_OVERRIDECONTROLLER_H

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/control/ControlLoop.h"

namespace Json {
class Value;
}
class Relay;
class VariableSpeedPump;

// Manual override of the relays and pump speeds, requested from the web
// interface or the front-panel display. While it is enabled the operation
// thread runs no controller and only lets the override time out; when it
// ends, by request or time-out, every relay is opened and both pumps stop.
class OverrideController : public ControlLoop {
 public:
  // Length of an override until the display sets another, and its bound.
  static constexpr time_t DEFAULT_OVERRIDE_TIME = 3600;

  // relays: relay 1, 2, 3; pumps: collector pump, storage pump (not owned).
  OverrideController(const std::vector<Relay*>& relays, const std::vector<VariableSpeedPump*>& pumps);
  OverrideController(const OverrideController&) = delete;
  OverrideController& operator=(const OverrideController&) = delete;

  // Lengths outside 1..3600 s give 3600 s. Takes effect at the next enable.
  void setOverrideTime(time_t seconds);
  time_t getOverrideTime() const { return overrideTime_.load(); }
  // Epoch second at which the running override times out.
  time_t getOverrideEndTime() const { return overrideEndTime_.load(); }

  // Web request {"enable": bool, "relays": [r1, r2, r3], "pumps": [p1, p2],
  // "duration": seconds}. The whole request is checked first: "enable" and
  // the relay entries must be booleans, numbers or null, "relays" and "pumps"
  // lists (or absent), and "duration" (optional) a whole number of seconds in
  // 1..3600. Returns 0 when applied, -1 when refused; a refused request
  // changes nothing (outputs, override state, end time and length stay).
  // A duration sets the override length and restarts the time-out, as a
  // display request does; without one, an override already running keeps
  // its end time.
  int loadFromJsonObject(const Json::Value& request);
  // Display request "enable,r1,r2,r3,p1,p2,seconds" ("0" alone switches the
  // override off). Checked whole before anything is applied: -1 when a field
  // is missing or not a number, and then no output, length or state changes.
  // Every accepted request restarts the time-out.
  int loadFromDisplayCsv(const std::string& params);

  // One pass of the operation thread: while the override is enabled it only
  // times out; otherwise automaticControl drives the outputs, and a request
  // arriving meanwhile waits for the pass to end, so that no automatic pass
  // overwrites the outputs of an override that has just started.
  void runPass(const std::function<void()>& automaticControl);

 protected:
  void onEnable() override;
  void onDisable() override;
  // Times the override out, or waits one second.
  void onRun() override;

 private:
  std::vector<Relay*> relays_;
  std::vector<VariableSpeedPump*> pumps_;
  std::atomic<time_t> overrideEndTime_{0};
  std::atomic<time_t> overrideTime_{DEFAULT_OVERRIDE_TIME};
  // Web and display requests and the time-out each apply as a whole: a
  // time-out can never land between a request's enable and its outputs and
  // leave outputs on with the override off. Never held across a sleep.
  std::mutex requestMutex_;
};

#endif
