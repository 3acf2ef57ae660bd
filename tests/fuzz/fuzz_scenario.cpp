// Scenario files: a file that parses gives steps in time order, with values
// of their input's kind, that written back read as the same steps; a refused
// file names a line of it and keeps no step.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <variant>

#include "FuzzSupport.h"
#include "sim/Scenario.h"

namespace {

// Spells a step's input as the name that the rewritten text at 693 must parse back. Numbered
// inputs count from 1, so a temperature step with index 0 gives "T1".
std::string inputName(const Scenario::Step& step) {
  switch (step.input) {
    case Scenario::Input::TEMPERATURE: return "T" + std::to_string(step.index + 1);
    case Scenario::Input::THERMOSTAT: return "Z" + std::to_string(step.index + 1);
    case Scenario::Input::VFS_FLOW: return "VFS_FLOW";
    case Scenario::Input::PULSE_FLOW: return "PULSE_FLOW";
    case Scenario::Input::PRESSURE: return "PRESSURE";
    case Scenario::Input::PYRANOMETER_PIN3: return "PYRANOMETER3";
    case Scenario::Input::PYRANOMETER_PIN4: return "PYRANOMETER4";
    case Scenario::Input::MAIN_CT: return "MAIN_CT";
    case Scenario::Input::TANK_CT: return "TANK_CT";
    case Scenario::Input::ZCOM: return "ZCOM";
    case Scenario::Input::OPTION2: return "OPTION2";
    case Scenario::Input::BUTTON_S1: return "S1";
    case Scenario::Input::MEDIA: return "MEDIA";
  }
  // Reached only when the input holds a value that no case names.
  return "?";
}

std::string stateWord(Scenario::State state) {
  switch (state) {
    case Scenario::State::OPEN: return "open";
    case Scenario::State::SHORT: return "short";
    case Scenario::State::CLOSED: return "closed";
    case Scenario::State::PRESS: return "press";
    case Scenario::State::RELEASE: return "release";
    case Scenario::State::MOUNTED: return "mounted";
    case Scenario::State::UNMOUNTED: return "unmounted";
  }
  return "?";
}

// %.17g gives enough significant digits for a double to read back as the same value, so equal text
// means equal numbers. 40 bytes holds the longest form, such as -1.2345678901234567e-308 at 24
// characters.
std::string exact(double number) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", number);
  return text;
}

// One line of time, input name and value. It serves both as a line of the rewritten file and as
// the text compared between the parsed, reparsed and fetched steps.
std::string describe(const Scenario::Step& step) {
  std::string value = std::holds_alternative<double>(step.value) ? exact(std::get<double>(step.value))
                                                                  : stateWord(std::get<Scenario::State>(step.value));
  return exact(step.timeInSeconds) + " " + inputName(step) + " " + value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Scenario scenario;
  std::istringstream in(text);
  // A refused parse must keep no steps, report a reason on a line numbered from 1, and count as
  // finished so that nothing is left to run.
  if (scenario.parse(in) != 0) {
    FUZZ_CHECK(scenario.getSteps().empty(), "a refused file keeps steps");
    FUZZ_CHECK(scenario.getError().lineNumber >= 1 && !scenario.getError().reason.empty(),
               scenario.getErrorMessage());
    FUZZ_CHECK(scenario.isFinished(), "a refused file has steps to run");
    return 0;
  }

  const auto& steps = scenario.getSteps();
  std::string written;
  // Equal times pass the order check, so several steps may share one instant. Each step also adds
  // its own line to the text that is parsed again below.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Scenario::Step& step = steps[i];
    FUZZ_CHECK(std::isfinite(step.timeInSeconds) && step.timeInSeconds >= 0 &&
                   step.timeInSeconds <= Scenario::LATEST_TIME_IN_SECONDS,
               describe(step));
    FUZZ_CHECK(i == 0 || steps[i - 1].timeInSeconds <= step.timeInSeconds, "steps out of time order");
    if (std::holds_alternative<double>(step.value)) {
      FUZZ_CHECK(std::isfinite(std::get<double>(step.value)), describe(step));
    }
    written += describe(step) + "\n";
  }

  // Written back, the steps read the same.
  Scenario again;
  std::istringstream rewritten(written);
  FUZZ_CHECK(again.parse(rewritten) == 0, again.getErrorMessage() + " in\n" + written);
  FUZZ_CHECK(again.getSteps().size() == steps.size(), written);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    FUZZ_CHECK(describe(again.getSteps()[i]) == describe(steps[i]), describe(steps[i]));
  }

  // Fetched in rounds, every step comes out once, in order, when due.
  std::size_t fetched = 0;
  // Each round asks for the time of the next step and takes everything due by then. Every step
  // taken must be no later than that time and must match the parsed step at the same position, so
  // fetching keeps the parsed order.
  while (!scenario.isFinished()) {
    std::chrono::nanoseconds due = scenario.getNextStepTime();
    for (const Scenario::Step& step : scenario.takeStepsDueBy(due)) {
      FUZZ_CHECK(Scenario::virtualTimeOf(step) <= due, describe(step));
      FUZZ_CHECK(describe(step) == describe(steps[fetched]), describe(step));
      ++fetched;
    }
  }
  // A count equal to the parsed one shows that no step was skipped between rounds.
  FUZZ_CHECK(fetched == steps.size(), "steps lost while fetching");
  return 0;
}
