#ifndef BLACKLIB_BLACKPWM_H
#define BLACKLIB_BLACKPWM_H

#include <atomic>
#include <cstdint>
#include <string>

#include "hal/BlackCorePWM.h"

namespace BlackLib {

struct errorPWM {
  std::atomic<bool> periodFileError{false};
  std::atomic<bool> dutyFileError{false};
  std::atomic<bool> runFileError{false};
  std::atomic<bool> outOfRange{false};
};

// One PWM output through its test device. The files hold nanoseconds. The
// pump-speed outputs are wired inverted, so the percentage this class speaks
// is the share of the period the duty file does not cover: 100 % is duty 0.
// Every call opens and closes the files it needs.
class BlackPWM : public BlackCorePWM {
 public:
  // Also writes a duty of 0.
  explicit BlackPWM(pwmName pin);

  // The duty percentage as text.
  virtual std::string getValue();
  // The duty percentage (1 - duty / period) x 100; -1 when either file cannot
  // be read or the period is not positive.
  float getNumericValue();
  // Nanoseconds; -1 when the file cannot be read.
  int64_t getNumericPeriodValue();
  int64_t getNumericDutyValue();

  // Refuses periods over one second. Leaves the duty file alone.
  bool setPeriodTime(uint64_t period, timeType unit = nanosecond);
  // 0 ... 100 of the period currently in the period file.
  bool setDutyPercent(float percent);
  // Writes the time to the duty file; refused when longer than the period.
  bool setOnTime(uint64_t onTime, timeType unit = nanosecond);
  bool setRunState(runValue state);
  bool isRunning();

  const std::string& getPeriodPath() const { return periodPath_; }
  const std::string& getDutyPath() const { return dutyPath_; }
  const std::string& getRunPath() const { return runPath_; }
  const errorPWM& getPwmErrors() const { return pwmErrors_; }

 private:
  errorPWM pwmErrors_;
  std::string periodPath_;
  std::string dutyPath_;
  std::string runPath_;
};

}  // namespace BlackLib

#endif
