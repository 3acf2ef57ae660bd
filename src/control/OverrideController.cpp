#include "src/control/OverrideController.h"

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "platform/Clock.h"
#include "utils/CsvFields.h"
#include "utils/Time.h"

namespace {
void reportDisplayParseError() {
  std::cerr << "error parsing override csv from display in "
            << "int OverrideController::loadFromDisplayCsv(std::string)" << std::endl;
}
}  // namespace

OverrideController::OverrideController(const std::vector<Relay*>& relays, const std::vector<VariableSpeedPump*>& pumps)
    : relays_(relays), pumps_(pumps) {}

void OverrideController::setOverrideTime(time_t seconds) {
  time_t stored = seconds > 0 && seconds <= DEFAULT_OVERRIDE_TIME ? seconds : DEFAULT_OVERRIDE_TIME;
  overrideTime_.store(stored);
  std::cout << "Setting overrideTime_ to: " << stored << std::endl;
}

void OverrideController::onEnable() {
  std::cout << "OverrideController::onEnable()" << std::endl;
  time_t length = overrideTime_.load();
  std::cout << "Using overrideTime_: " << length << std::endl;
  overrideEndTime_.store(Time().getEpochTime() + length);
}

void OverrideController::onDisable() {
  std::cout << "OverrideController::onDisable()" << std::endl;
  for (Relay* relay : relays_) {
    relay->open();
  }
  for (VariableSpeedPump* pump : pumps_) {
    pump->setPercentSpeed(VariableSpeedPump::OFF_SPEED);
  }
}

void OverrideController::onRun() {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    // A request may have ended the override since the caller looked.
    if (!isEnabled()) {
      return;
    }
    time_t now = Time().getEpochTime();
    time_t endTime = overrideEndTime_.load();
    std::cout << "overrideEndTime_=" << endTime << "  now.getEpochTime()=" << now << std::endl;
    // An end time more than a full override ahead means the clock was set
    // back; without this the outputs would stay forced until the clock caught
    // up again.
    if (now >= endTime || endTime - now > DEFAULT_OVERRIDE_TIME) {
      std::cout << "override controller timeout" << std::endl;
      disable();
      return;
    }
  }
  currentClock().sleepFor(std::chrono::seconds(1));
}

void OverrideController::runPass(const std::function<void()>& automaticControl) {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!isEnabled()) {
      automaticControl();
      return;
    }
  }
  run();
}

namespace {
// A relay entry or "enable": true, false, a number (non-zero closes) or null.
bool isSwitchValue(const Json::Value& value) { return value.isNull() || value.isBool() || value.isNumeric(); }

// An array whose entries all pass the check, or nothing at all.
template <typename Check>
bool isOptionalArrayOf(const Json::Value& value, Check check) {
  if (value.isNull()) return true;
  if (!value.isArray()) return false;
  for (const Json::Value& entry : value) {
    if (!check(entry)) return false;
  }
  return true;
}

// The whole request checked before anything is applied.
bool isValidWebRequest(const Json::Value& request) {
  if (request.isNull()) return true;
  if (!request.isObject()) return false;
  if (!isSwitchValue(request["enable"]) || !isOptionalArrayOf(request["relays"], isSwitchValue)) return false;
  // Pump entries of any type are taken leniently (a number, a number at the
  // start of a text, 0 otherwise); only their container must be a list.
  if (!isOptionalArrayOf(request["pumps"], [](const Json::Value&) { return true; })) return false;
  if (request.isMember("duration")) {
    const Json::Value& duration = request["duration"];
    // isInt64 before asInt64, which throws on a whole number beyond 64 signed bits.
    if (!duration.isIntegral() || !duration.isInt64() || duration.asInt64() < 1 ||
        duration.asInt64() > static_cast<Json::Int64>(OverrideController::DEFAULT_OVERRIDE_TIME)) {
      return false;
    }
  }
  return true;
}
}  // namespace

int OverrideController::loadFromJsonObject(const Json::Value& request) {
  if (!isValidWebRequest(request)) {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    std::cerr << "ERROR: override request refused, nothing changed: " << Json::writeString(compact, request)
              << std::endl;
    return -1;
  }
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (!request["enable"].asBool()) {
    std::cout << "disabling override controller" << std::endl;
    disable();
    return 0;
  }
  if (request.isMember("duration")) {
    // As on the display: the new length counts from now.
    setOverrideTime(static_cast<time_t>(request["duration"].asInt64()));
    enable();
  } else if (!isEnabled()) {
    std::cout << "enabling override controller" << std::endl;
    enable();
  }
  const Json::Value& relays = request["relays"];
  for (Json::ArrayIndex i = 0; i < relays_.size(); ++i) {
    if (relays[i].asBool()) {
      relays_[i]->close();
    } else {
      relays_[i]->open();
    }
  }
  const Json::Value& pumps = request["pumps"];
  for (Json::ArrayIndex i = 0; i < pumps_.size(); ++i) {
    const Json::Value& entry = pumps[i];
    float speed = 0.0f;
    if (entry.isConvertibleTo(Json::realValue)) {
      speed = entry.asFloat();
    } else if (entry.isString()) {
      speed = std::strtof(entry.asCString(), nullptr);
    }
    pumps_[i]->setPercentSpeed(speed);
  }
  return 0;
}

int OverrideController::loadFromDisplayCsv(const std::string& params) {
  std::cout << "params: " << params << std::endl;
  // The whole request is read before anything is applied: a garbled frame
  // from the panel must not leave some outputs switched and others not.
  CsvFields fields(params);
  int enableField = 0;
  if (!fields.nextInteger(&enableField)) {
    reportDisplayParseError();
    return -1;
  }
  if (enableField == 0) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    disable();
    return 0;
  }
  std::vector<int> closeFields(relays_.size(), 0);
  std::vector<float> speeds(pumps_.size(), 0.0f);
  int seconds = 0;
  bool complete = true;
  for (size_t i = 0; i < relays_.size() && complete; ++i) {
    complete = fields.nextInteger(&closeFields[i]);
  }
  for (size_t i = 0; i < pumps_.size() && complete; ++i) {
    complete = fields.nextReal(&speeds[i]);
  }
  if (!complete || !fields.nextInteger(&seconds)) {
    reportDisplayParseError();
    return -1;
  }
  // The panel's form holds switches (0 or 1) and speeds in percent; the
  // length has the range of the web's request. A value outside them is
  // refused whole rather than clamped into something nobody asked for.
  Json::Value request(Json::objectValue);
  request["enable"] = enableField;
  request["duration"] = seconds;
  bool inRange = enableField == 1;
  for (int closeField : closeFields) {
    inRange = inRange && (closeField == 0 || closeField == 1);
    request["relays"].append(closeField);
  }
  for (float speed : speeds) {
    inRange = inRange && speed >= 0.0f && speed <= 100.0f;
    request["pumps"].append(speed);
  }
  if (!inRange || !isValidWebRequest(request)) {
    std::cerr << "override form from the display refused, nothing changed: " << params << std::endl;
    return -1;
  }

  std::lock_guard<std::mutex> lock(requestMutex_);
  for (size_t i = 0; i < relays_.size(); ++i) {
    if (closeFields[i] != 0) {
      relays_[i]->close();
    } else {
      relays_[i]->open();
    }
  }
  for (size_t i = 0; i < pumps_.size(); ++i) {
    pumps_[i]->setPercentSpeed(speeds[i]);
  }
  setOverrideTime(seconds);
  enable();
  return 0;
}
