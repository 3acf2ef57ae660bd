#ifndef ZEPHYRIX_SCENARIO_H
#define ZEPHYRIX_SCENARIO_H

#include <chrono>
#include <cstddef>
#include <istream>
#include <string>
#include <variant>
#include <vector>

// A scenario file for the simulator: what happens to the board's inputs and
// when. Plain text, one step per line:
//
//   # collector lead cut at noon, mended ten minutes later
//   43200 T1 open
//   43800 T1 150.5      # degrees F
//   0     Z2 closed
//
// The time is in simulated seconds from the start of the run. Inputs and
// their values:
//   T1 .. T7                  temperature in F, "open" (cut lead) or "short"
//   VFS_FLOW, PULSE_FLOW      gpm, not negative
//   PRESSURE                  psi
//   PYRANOMETER3/4            W/m2, not negative
//   MAIN_CT, TANK_CT          amperes, not negative
//   Z1 .. Z4, ZCOM, OPTION2   "closed" or "open"
//   S1                        "press" or "release"
//   MEDIA                     "mounted" or "unmounted" (a stick at /media)
class Scenario {
 public:
  enum class Input {
    TEMPERATURE,  // index 0..6 for T1..T7
    VFS_FLOW,
    PULSE_FLOW,
    PRESSURE,
    PYRANOMETER_PIN3,
    PYRANOMETER_PIN4,
    MAIN_CT,
    TANK_CT,
    THERMOSTAT,  // index 0..3 for Z1..Z4
    ZCOM,
    OPTION2,
    BUTTON_S1,
    MEDIA,
  };

  enum class State { OPEN, SHORT, CLOSED, PRESS, RELEASE, MOUNTED, UNMOUNTED };

  struct Step {
    double timeInSeconds = 0.0;
    Input input = Input::TEMPERATURE;
    // Zero-based sensor or thermostat number; 0 for the single inputs.
    int index = 0;
    // A number in the input's unit, or a state word.
    std::variant<double, State> value;
    // Where the step stands in the file, for messages.
    int lineNumber = 0;
  };

  // About 30 years: later times are refused.
  static constexpr double LATEST_TIME_IN_SECONDS = 1e9;

  struct Error {
    int lineNumber = 0;
    std::string reason;
  };

  // Reads every line. Returns 0, or -1 on the first malformed line, which
  // getError() then describes; the steps read so far are dropped.
  int parse(std::istream& input);
  const Error& getError() const;
  // "line 12: unknown input \"T8\"".
  std::string getErrorMessage() const;

  // All steps in time order (file order among equal times).
  const std::vector<Step>& getSteps() const;

  // A step's time on the virtual clock: nanoseconds from the start.
  static std::chrono::nanoseconds virtualTimeOf(const Step& step);

  // The steps due at or before the given virtual time that were not fetched
  // yet, in order; later calls continue where this one stopped.
  std::vector<Step> takeStepsDueBy(std::chrono::nanoseconds virtualTime);
  // When the next step not fetched yet is due; nanoseconds::max() when none
  // is left.
  std::chrono::nanoseconds getNextStepTime() const;
  bool isFinished() const;

 private:
  std::vector<Step> steps_;
  std::size_t nextStep_ = 0;
  Error error_;
};

#endif
