#ifndef ZEPHYRIX_VARIABLESPEEDPUMP_H
#define ZEPHYRIX_VARIABLESPEEDPUMP_H

#include <mutex>
#include <string>

namespace BlackLib {
class BlackPWM;
}

// A pump-speed output: a 2 kHz PWM whose duty in percent is the pump speed.
// The speed is always read back from the channel, so readers see what the
// output really carries.
class VariableSpeedPump {
 public:
  static constexpr float MINIMUM_SPEED = 20.0f;
  static constexpr float MAXIMUM_SPEED = 100.0f;
  static constexpr float OFF_SPEED = 0.0f;
  // Control-signal value at full speed, and per percent of PWM duty.
  static constexpr float MAX_CURRENT = 200.0f;
  static constexpr float MA_PER_PERCENT = 2.0f;

  // Starts the PWM running at 0 % duty.
  VariableSpeedPump(BlackLib::BlackPWM* pwmOutput, const std::string& name);
  VariableSpeedPump(const VariableSpeedPump&) = delete;
  VariableSpeedPump& operator=(const VariableSpeedPump&) = delete;

  void enable();
  // Stops the pump; the PWM itself keeps running at 0 %.
  void disable();
  bool isEnabled() const;
  bool isDisabled() const { return !isEnabled(); }

  // Speeds above 100 % run at 100 %, negative ones (and NaN) stop the pump.
  void setPercentSpeed(float percent);
  float getPercentSpeed() const;
  void setCurrent(float value);
  float getCurrent() const;

  // Named when built; a rename belongs before the worker threads start.
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

 private:
  const int pwmPeriodInMicroseconds_ = 500;
  BlackLib::BlackPWM* pwmOutput_;
  std::string name_;
  // Setting a speed writes the period and then the duty computed from the
  // period file; the operation thread, the override requests and the readers
  // must not see or make a half-written pair.
  mutable std::mutex channelMutex_;
};

#endif
