#include "src/sensors/PulseFlow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hal/BlackEQEP.h"
#include "platform/Clock.h"

namespace {
constexpr float SECONDS_PER_MINUTE = 60.0f;
// A pulse's pass may come this much after the pulse (a pass every second,
// every two while the override runs).
constexpr double PASS_SLACK_SECONDS = 2.0;

double nowInSeconds() {
  struct timespec now = currentClock().now();
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
}  // namespace

PulseFlow::PulseFlow(BlackLib::BlackEQEP* pulseInput, const std::string& name)
    : FlowSensor(name), pulseInput_(pulseInput), lastSeconds_(nowInSeconds()) {
  pulseInput_->setPosition(0);
}

float PulseFlow::getFlowRateInGallonsPerMinute(bool updateStats) {
  float held = flowRateInGallonsPerMinute_;
  float value;
  switch (getUnits()) {
    case gallonsPerMinute:
      value = held;
      break;
    case litersPerMinute:
      value = convertGallonsToLiters(held);
      break;
    default:
      value = 0.0f;
  }
  if (updateStats) {
    updateAverage(value);
  }
  return value;
}

void PulseFlow::restart() {
  arrivals_.clear();
  pulseRate_ = 0.0f;
}

double PulseFlow::windowRate() const {
  if (arrivals_.size() < 2) {
    return 0.0;
  }
  const Arrival& last = arrivals_.back();
  const Arrival& first = arrivals_.front();
  double seconds = last.seconds - first.seconds;
  return seconds > 0.0 ? static_cast<double>(last.pulses - first.pulses) / seconds : 0.0;
}

void PulseFlow::updateReading() {
  pulsesPerGallon_ = static_cast<float>(getSensorRanges().getPulsesPerGallon());
  double now = nowInSeconds();
  if (pulseInput_->getPosition(position_)) {
    // No count, no flow: the last flow is not held for ever. Counting starts
    // again on a cleared counter if it can be cleared.
    position_ = 0;
    restart();
    flowRateInGallonsPerMinute_ = 0.0f;
    pulseInput_->setPosition(0);
    lastSeconds_ = now;
    return;
  }
  if (now < lastSeconds_) {
    // The clock was set back: the times of the pulses seen mean nothing now.
    restart();
  }
  lastSeconds_ = now;
  if (position_ != 0) {
    pulseInput_->setPosition(0);
    // Either direction of flow counts.
    pulsesCounted_ += std::llabs(position_);
    arrivals_.push_back({now, pulsesCounted_});
    // The shortest window of whole passes that still spans the time or
    // holds the pulses asked for.
    while (arrivals_.size() > 2) {
      const Arrival& second = arrivals_[1];
      if (now - second.seconds < WINDOW_SECONDS && pulsesCounted_ - second.pulses < WINDOW_PULSES) {
        break;
      }
      arrivals_.pop_front();
    }
    pulseRate_ = static_cast<float>(windowRate());
  } else if (!arrivals_.empty()) {
    double sinceLastPulse = now - arrivals_.back().seconds;
    double rate = windowRate();
    if (sinceLastPulse >= NO_PULSE_SECONDS) {
      restart();
    } else if (rate > 0.0 && sinceLastPulse > 2.0 / rate + PASS_SLACK_SECONDS) {
      // The pulses stopped well before the next was due: the flow is at
      // most one pulse over the time since the last, falling toward 0.
      pulseRate_ = static_cast<float>(std::min(rate, 1.0 / sinceLastPulse));
    }
  }
  flowRateInGallonsPerMinute_ = gallonsPerMinuteForPulseRate(pulseRate_, pulsesPerGallon_);
}

float PulseFlow::gallonsPerMinuteForPulseRate(float pulsesPerSecond, float pulsesPerGallon) {
  return pulsesPerGallon > 0.0f ? std::fabs(pulsesPerSecond / pulsesPerGallon * SECONDS_PER_MINUTE) : 0.0f;
}

double PulseFlow::pulsesForFlow(double gallonsPerMinute, double seconds, double pulsesPerGallon) {
  return gallonsPerMinute / SECONDS_PER_MINUTE * seconds * pulsesPerGallon;
}
