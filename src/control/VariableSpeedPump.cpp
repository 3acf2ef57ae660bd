/*
 * Converts pump speeds to PWM duty through a control-signal value: a percent scales to at most
 * MAX_CURRENT, setCurrent divides that by MA_PER_PERCENT to get the duty, and reads run the same
 * path back from the channel's numeric value. Every channel access holds channelMutex_.
 */
#include "src/control/VariableSpeedPump.h"

#include "hal/BlackPWM.h"

VariableSpeedPump::VariableSpeedPump(BlackLib::BlackPWM* pwmOutput, const std::string& name)
    : pwmOutput_(pwmOutput), name_(name) {
  enable();
  setCurrent(0.0f);
}

void VariableSpeedPump::enable() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  pwmOutput_->setRunState(BlackLib::run);
}

void VariableSpeedPump::disable() { setPercentSpeed(0.0f); }

bool VariableSpeedPump::isEnabled() const {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return pwmOutput_->isRunning();
}

void VariableSpeedPump::setPercentSpeed(float percent) {
  // Example: 50 % gives 50 / 100 * 200 = 100, which setCurrent turns into a 50 % duty.
  setCurrent(static_cast<float>(static_cast<double>(percent) / 100.0 * MAX_CURRENT));
}

float VariableSpeedPump::getPercentSpeed() const { return getCurrent() * 100.0f / MAX_CURRENT; }

void VariableSpeedPump::setCurrent(float value) {
  float duty = value / MA_PER_PERCENT;
  if (duty > 100.0f) {
    duty = 100.0f;
  } else if (!(duty >= 0.0f)) {
    // Negative, and also NaN (a speed typed as "nan"), which the PWM must
    // never be asked to turn into a duty.
    duty = 0.0f;
  }
  std::lock_guard<std::mutex> lock(channelMutex_);
  // The period is written again before each duty, inside the same lock.
  pwmOutput_->setPeriodTime(pwmPeriodInMicroseconds_, BlackLib::microsecond);
  pwmOutput_->setDutyPercent(duty);
}

float VariableSpeedPump::getCurrent() const {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return pwmOutput_->getNumericValue() * MA_PER_PERCENT;
}
