/*
 * Drives one PWM output through the period, duty and run files of the test directory found by
 * BlackCorePWM. Times pass through toNanoseconds before any write, and setters check their range
 * before touching a file. The percentage calls read the period file first, so a period must be in
 * place for a percentage to mean anything.
 */
#include "hal/BlackPWM.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "hal/SysfsFile.h"

namespace BlackLib {

namespace {

const uint64_t MAXIMUM_PERIOD_NANOSECONDS = 1000000000;

// value x 10^(unit + 9) for the sub-second units, x 10^9 for seconds. False
// when the result does not fit.
bool toNanoseconds(uint64_t value, timeType unit, uint64_t& nanoseconds) {
  // Example: 5 milliseconds gives exponent 6, so 5,000,000 ns; 1500 picoseconds gives exponent -3
  // and is divided down to 1 ns, truncating.
  int exponent = unit == second ? 9 : static_cast<int>(unit) + 9;
  nanoseconds = value;
  for (; exponent > 0; --exponent) {
    // Checked before each multiply so the loop reports overflow instead of wrapping.
    if (nanoseconds > std::numeric_limits<uint64_t>::max() / 10) {
      return false;
    }
    nanoseconds *= 10;
  }
  for (; exponent < 0; ++exponent) {
    nanoseconds /= 10;
  }
  return true;
}

}  // namespace

BlackPWM::BlackPWM(pwmName pin)
    : BlackCorePWM(pin),
      periodPath_(getPwmTestPath() + "/period"),
      dutyPath_(getPwmTestPath() + "/duty"),
      runPath_(getPwmTestPath() + "/run") {
  // Succeeds only if the period file reads; a duty of 0 is 100 % in this class's inverted
  // percentage.
  setOnTime(0, second);
}

std::string BlackPWM::getValue() { return std::to_string(getNumericValue()); }

float BlackPWM::getNumericValue() {
  int64_t period = getNumericPeriodValue();
  int64_t duty = getNumericDutyValue();
  if (period <= 0 || duty < 0) {
    return -1.0f;
  }
  return static_cast<float>((1.0 - static_cast<double>(duty) / static_cast<double>(period)) * 100.0);
}

int64_t BlackPWM::getNumericPeriodValue() {
  int64_t period = 0;
  bool read = readSysfsInteger(periodPath_, period);
  pwmErrors_.periodFileError = !read;
  return read ? period : -1;
}

int64_t BlackPWM::getNumericDutyValue() {
  int64_t duty = 0;
  bool read = readSysfsInteger(dutyPath_, duty);
  pwmErrors_.dutyFileError = !read;
  return read ? duty : -1;
}

bool BlackPWM::setPeriodTime(uint64_t period, timeType unit) {
  uint64_t nanoseconds = 0;
  if (!toNanoseconds(period, unit, nanoseconds) || nanoseconds > MAXIMUM_PERIOD_NANOSECONDS) {
    pwmErrors_.outOfRange = true;
    return false;
  }
  pwmErrors_.outOfRange = false;
  bool written = writeSysfs(periodPath_, std::to_string(nanoseconds)) == SysfsWriteResult::Written;
  pwmErrors_.periodFileError = !written;
  return written;
}

bool BlackPWM::setDutyPercent(float percent) {
  // Written as a negation so that NaN is refused along with values outside 0 ... 100.
  if (!(percent >= 0.0f && percent <= 100.0f)) {
    pwmErrors_.outOfRange = true;
    return false;
  }
  pwmErrors_.outOfRange = false;
  // Without a period there is nothing to take a share of.
  int64_t period = getNumericPeriodValue();
  if (period < 0) {
    return false;
  }
  // Example: period 1,000,000 at 25 % gives duty round(1,000,000 x 0.75) = 750,000, which
  // getNumericValue reads back as 25.
  long long duty = std::llround(static_cast<double>(period) * (1.0 - static_cast<double>(percent) / 100.0));
  bool written = writeSysfs(dutyPath_, std::to_string(duty)) == SysfsWriteResult::Written;
  pwmErrors_.dutyFileError = !written;
  return written;
}

bool BlackPWM::setOnTime(uint64_t onTime, timeType unit) {
  int64_t period = getNumericPeriodValue();
  if (period < 0) {
    return false;
  }
  uint64_t nanoseconds = 0;
  // An on-time equal to the period is accepted; a failed period read has already returned above
  // with outOfRange untouched.
  if (!toNanoseconds(onTime, unit, nanoseconds) || nanoseconds > static_cast<uint64_t>(period)) {
    pwmErrors_.outOfRange = true;
    return false;
  }
  pwmErrors_.outOfRange = false;
  bool written = writeSysfs(dutyPath_, std::to_string(nanoseconds)) == SysfsWriteResult::Written;
  pwmErrors_.dutyFileError = !written;
  return written;
}

bool BlackPWM::setRunState(runValue state) {
  SysfsWriteResult result = writeSysfs(runPath_, state == run ? "1" : "0");
  if (result == SysfsWriteResult::OpenFailed) {
    std::cout << "error in setRunState, runPath = " << runPath_ << std::endl;
  }
  // Any result but Written sets runFileError, though only an open failure prints.
  pwmErrors_.runFileError = result != SysfsWriteResult::Written;
  return result == SysfsWriteResult::Written;
}

bool BlackPWM::isRunning() {
  std::string text;
  // Running only when the file's token is exactly "1".
  return readSysfsToken(runPath_, text) && text == "1";
}

}  // namespace BlackLib
