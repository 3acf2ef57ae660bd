/*
 * Parses scenario text into time-ordered input steps and hands them out as a virtual clock
 * advances. parse() strips comments, splits each line into words and passes them to parseStep,
 * which looks the input up in a fixed name table and checks the value against that input's kind.
 * The first bad line clears everything and records its number and reason. The steps are then
 * stable-sorted by time. takeStepsDueBy, getNextStepTime and isFinished share the cursor
 * nextStep_, which only moves forward until parse() resets it.
 */
#include "sim/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// What an input accepts as its value.
enum class ValueKind { TEMPERATURE, NUMBER, NON_NEGATIVE_NUMBER, CONTACT, BUTTON, MEDIA };

struct InputName {
  std::string name;
  Scenario::Input input;
  int index;
  ValueKind kind;
  // What a good value looks like, for messages.
  std::string expected;
};

// Built once, on first use, by a lambda: the fixed inputs come first, then T1..T7 with indexes
// 0..6 and Z1..Z4 with indexes 0..3. The function-local static makes that first build thread-safe.
const std::vector<InputName>& inputNames() {
  static const std::vector<InputName> names = [] {
    std::vector<InputName> table = {
        {"VFS_FLOW", Scenario::Input::VFS_FLOW, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "a flow in gpm, not negative"},
        {"PULSE_FLOW", Scenario::Input::PULSE_FLOW, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "a flow in gpm, not negative"},
        {"PRESSURE", Scenario::Input::PRESSURE, 0, ValueKind::NUMBER, "a pressure in psi"},
        {"PYRANOMETER3", Scenario::Input::PYRANOMETER_PIN3, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "an irradiance in W/m2, not negative"},
        {"PYRANOMETER4", Scenario::Input::PYRANOMETER_PIN4, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "an irradiance in W/m2, not negative"},
        {"MAIN_CT", Scenario::Input::MAIN_CT, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "a current in A, not negative"},
        {"TANK_CT", Scenario::Input::TANK_CT, 0, ValueKind::NON_NEGATIVE_NUMBER,
         "a current in A, not negative"},
        {"ZCOM", Scenario::Input::ZCOM, 0, ValueKind::CONTACT, "closed or open"},
        {"OPTION2", Scenario::Input::OPTION2, 0, ValueKind::CONTACT, "closed or open"},
        {"S1", Scenario::Input::BUTTON_S1, 0, ValueKind::BUTTON, "press or release"},
        {"MEDIA", Scenario::Input::MEDIA, 0, ValueKind::MEDIA, "mounted or unmounted"},
    };
    for (int i = 0; i < 7; ++i) {
      table.push_back({"T" + std::to_string(i + 1), Scenario::Input::TEMPERATURE, i, ValueKind::TEMPERATURE,
                       "a temperature in F, open or short"});
    }
    for (int i = 0; i < 4; ++i) {
      table.push_back({"Z" + std::to_string(i + 1), Scenario::Input::THERMOSTAT, i, ValueKind::CONTACT,
                       "closed or open"});
    }
    return table;
  }();
  return names;
}

// A plain decimal number ("12", "-3.5", "+1e3"); no hexadecimal, no inf or nan.
bool parseNumber(const std::string& text, double* number) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars rejects a leading '+', so one is skipped here; "+1e3" parses as 1000. An empty
  // string, or "+" alone, fails the first != last test.
  if (first != last && *first == '+') ++first;
  auto result = std::from_chars(first, last, *number);
  // The whole text must be consumed, so "12abc" fails at 'a'. from_chars accepts "inf" and "nan",
  // which isfinite then rejects.
  return first != last && result.ec == std::errc() && result.ptr == last && std::isfinite(*number);
}

bool parseState(const std::string& text, ValueKind kind, Scenario::State* state) {
  struct Word {
    const char* text;
    ValueKind kind;
    Scenario::State state;
  };
  // "open" appears twice, once for temperatures and once for contacts. Matching the kind as well
  // as the text keeps each word to its own inputs, so "short" is refused for Z1 and "closed" for
  // T1.
  static const Word WORDS[] = {
      {"open", ValueKind::TEMPERATURE, Scenario::State::OPEN},
      {"short", ValueKind::TEMPERATURE, Scenario::State::SHORT},
      {"closed", ValueKind::CONTACT, Scenario::State::CLOSED},
      {"open", ValueKind::CONTACT, Scenario::State::OPEN},
      {"press", ValueKind::BUTTON, Scenario::State::PRESS},
      {"release", ValueKind::BUTTON, Scenario::State::RELEASE},
      {"mounted", ValueKind::MEDIA, Scenario::State::MOUNTED},
      {"unmounted", ValueKind::MEDIA, Scenario::State::UNMOUNTED},
  };
  for (const Word& word : WORDS) {
    if (word.kind == kind && text == word.text) {
      *state = word.state;
      return true;
    }
  }
  return false;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Parses the fields of one step; returns an empty string or the reason it is
// malformed.
std::string parseStep(const std::vector<std::string>& fields, Scenario::Step* step) {
  // Checks run in field order, so the leftmost problem is the one reported. fields always holds at
  // least one word, because parse() skips empty lines.
  if (!parseNumber(fields[0], &step->timeInSeconds)) return "bad time " + quoted(fields[0]);
  if (step->timeInSeconds < 0.0) return "negative time " + quoted(fields[0]);
  // Steps run on a clock of nanoseconds; no run lasts 30 years.
  if (step->timeInSeconds > Scenario::LATEST_TIME_IN_SECONDS) return "time too late " + quoted(fields[0]);
  if (fields.size() < 2) return "missing input after the time";

  const std::vector<InputName>& names = inputNames();
  auto name = std::find_if(names.begin(), names.end(),
                           [&](const InputName& candidate) { return candidate.name == fields[1]; });
  if (name == names.end()) return "unknown input " + quoted(fields[1]);
  if (fields.size() < 3) return "missing value for " + name->name + ": expected " + name->expected;
  // A fourth word is refused even when the first three are good: "10 T1 150 F" reports extra field
  // "F". A trailing "# degrees F" never gets here, because parse() strips it first.
  if (fields.size() > 3) return "extra field " + quoted(fields[3]);
  step->input = name->input;
  step->index = name->index;

  const std::string& text = fields[2];
  std::string badValue = "bad value " + quoted(text) + " for " + name->name + ": expected " + name->expected;
  Scenario::State state;
  double number;
  // Temperatures try the state words first and fall through to a number. Contacts, the button and
  // media accept only their words. The two number kinds go straight to parseNumber.
  switch (name->kind) {
    case ValueKind::CONTACT:
    case ValueKind::BUTTON:
    case ValueKind::MEDIA:
      if (!parseState(text, name->kind, &state)) return badValue;
      step->value = state;
      return "";
    case ValueKind::TEMPERATURE:
      if (parseState(text, name->kind, &state)) {
        step->value = state;
        return "";
      }
      break;
    case ValueKind::NUMBER:
    case ValueKind::NON_NEGATIVE_NUMBER:
      break;
  }
  if (!parseNumber(text, &number)) return badValue;
  // Only the flows, pyranometers and currents refuse negatives. PRESSURE and temperatures accept
  // them, so "-3.5" is good for T2 but bad for VFS_FLOW.
  if (name->kind == ValueKind::NON_NEGATIVE_NUMBER && number < 0.0) return badValue;
  step->value = number;
  return "";
}

}  // namespace

int Scenario::parse(std::istream& input) {
  steps_.clear();
  nextStep_ = 0;
  error_ = Error();
  std::string line;
  for (int lineNumber = 1; std::getline(input, line); ++lineNumber) {
    // Everything from the first '#' on is dropped before splitting. A line holding only a comment
    // or whitespace yields no words and is skipped without a step.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.empty()) continue;
    Step step;
    step.lineNumber = lineNumber;
    std::string reason = parseStep(words, &step);
    // The first malformed line ends parsing: steps already read are discarded and the rest of the
    // input is left unread.
    if (!reason.empty()) {
      steps_.clear();
      error_ = {lineNumber, reason};
      return -1;
    }
    steps_.push_back(step);
  }
  // stable_sort keeps file order among equal times, so "0 Z2 open" followed by "0 Z2 closed"
  // leaves closed applied second.
  std::stable_sort(steps_.begin(), steps_.end(),
                   [](const Step& a, const Step& b) { return a.timeInSeconds < b.timeInSeconds; });
  return 0;
}

const Scenario::Error& Scenario::getError() const { return error_; }

std::string Scenario::getErrorMessage() const {
  return "line " + std::to_string(error_.lineNumber) + ": " + error_.reason;
}

const std::vector<Scenario::Step>& Scenario::getSteps() const { return steps_; }

std::chrono::nanoseconds Scenario::virtualTimeOf(const Step& step) {
  // Rounds to the nearest nanosecond, so 1.5 s becomes 1500000000 ns. The 1e9-second limit in
  // parseStep keeps the product at or below 1e18, which fits in the nanosecond count.
  return std::chrono::nanoseconds(std::llround(step.timeInSeconds * 1e9));
}

std::vector<Scenario::Step> Scenario::takeStepsDueBy(std::chrono::nanoseconds virtualTime) {
  std::vector<Step> due;
  // Relies on steps_ being sorted: it stops at the first step later than virtualTime, and a step
  // exactly at virtualTime is taken. A call with an earlier time than a previous call returns
  // nothing.
  while (nextStep_ < steps_.size() && virtualTimeOf(steps_[nextStep_]) <= virtualTime) {
    due.push_back(steps_[nextStep_++]);
  }
  return due;
}

std::chrono::nanoseconds Scenario::getNextStepTime() const {
  // max() compares later than any step's time, so a finished scenario never appears due.
  return isFinished() ? std::chrono::nanoseconds::max() : virtualTimeOf(steps_[nextStep_]);
}

bool Scenario::isFinished() const { return nextStep_ == steps_.size(); }
