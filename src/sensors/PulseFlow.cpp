#include "src/sensors/PulseFlow.h"

#include <cmath>

#include "hal/BlackEQEP.h"
#include "platform/Clock.h"

namespace {
constexpr float SECONDS_PER_MINUTE = 60.0f;
}

PulseFlow::PulseFlow(BlackLib::BlackEQEP* pulseInput, const std::string& name)
    : FlowSensor(name), pulseInput_(pulseInput), lastTime_(currentClock().nowSeconds()) {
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

void PulseFlow::updateReading() {
  pulsesPerGallon_ = static_cast<float>(getSensorRanges().getPulsesPerGallon());
  int64_t now = currentClock().nowSeconds();
  if (pulseInput_->getPosition(position_)) {
    // No count, no flow: the last flow is not held for ever. The next
    // interval starts now, on a cleared counter if it can be cleared.
    position_ = 0;
    pulseRate_ = 0.0f;
    flowRateInGallonsPerMinute_ = 0.0f;
    pulseInput_->setPosition(0);
    lastTime_ = now;
    return;
  }
  int64_t elapsedSeconds = now - lastTime_;
  if (elapsedSeconds > 0) {
    pulseInput_->setPosition(0);
    pulseRate_ = static_cast<float>(position_) / static_cast<float>(elapsedSeconds);
    lastTime_ = now;
    flowRateInGallonsPerMinute_ = gallonsPerMinuteForPulseRate(pulseRate_, pulsesPerGallon_);
  } else if (elapsedSeconds < 0) {
    // The clock was set back: start a new interval now rather than hold the
    // last flow until the clock has caught up with the old start.
    pulseInput_->setPosition(0);
    lastTime_ = now;
  }
}

float PulseFlow::gallonsPerMinuteForPulseRate(float pulsesPerSecond, float pulsesPerGallon) {
  return pulsesPerGallon > 0.0f ? std::fabs(pulsesPerSecond / pulsesPerGallon * SECONDS_PER_MINUTE) : 0.0f;
}

double PulseFlow::pulsesForFlow(double gallonsPerMinute, double seconds, double pulsesPerGallon) {
  return gallonsPerMinute / SECONDS_PER_MINUTE * seconds * pulsesPerGallon;
}
