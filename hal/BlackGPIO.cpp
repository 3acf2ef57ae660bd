#include "hal/BlackGPIO.h"

#include "hal/SysfsFile.h"

namespace BlackLib {

namespace {
const int NOT_READY_VALUE = -2;
const int READ_FAILED_VALUE = -1;
}  // namespace

BlackGPIO::BlackGPIO(gpioName pin, direction pinDirection, workingMode mode)
    : BlackCoreGPIO(pin, pinDirection),
      pinName_(pin),
      pinDirection_(pinDirection),
      workMode_(mode),
      valuePath_("/sys/class/gpio/gpio" + std::to_string(pin) + "/value") {}

std::string BlackGPIO::getValue() {
  if (workMode_ == SecureMode && !isReady()) {
    return GPIO_PIN_NOT_READY_STRING;
  }
  std::string text;
  if (!readSysfsToken(valuePath_, text)) {
    gpioErrors_.readError = true;
    return FILE_COULD_NOT_OPEN_STRING;
  }
  gpioErrors_.readError = false;
  return text;
}

int BlackGPIO::getNumericValue() {
  if (workMode_ == SecureMode && !isReady()) {
    return NOT_READY_VALUE;
  }
  int64_t value = 0;
  // A value file that holds no number is as unreadable as a missing one.
  if (!readSysfsInteger(valuePath_, value)) {
    gpioErrors_.readError = true;
    return READ_FAILED_VALUE;
  }
  gpioErrors_.readError = false;
  return static_cast<int>(value);
}

bool BlackGPIO::isHigh() { return getNumericValue() == 1; }

bool BlackGPIO::setValue(digitalValue value) {
  if (pinDirection_ != output) {
    gpioErrors_.writeError = true;
    gpioErrors_.forcingError = true;
    return false;
  }
  gpioErrors_.forcingError = false;
  if (workMode_ == SecureMode && !isReady()) {
    gpioErrors_.writeError = true;
    return false;
  }
  bool written = writeSysfs(valuePath_, value == high ? "1" : "0") == SysfsWriteResult::Written;
  gpioErrors_.writeError = !written;
  return written;
}

bool BlackGPIO::isReady() { return isExported() && isDirectionSet(); }

bool BlackGPIO::isExported() {
  bool exported = canOpenSysfsFile(valuePath_);
  gpioErrors_.exportError = !exported;
  return exported;
}

bool BlackGPIO::isDirectionSet() {
  std::string text;
  bool set = false;
  if (readSysfsToken(getDirectionPath(), text)) {
    // A pin used both ways may be either.
    set = (pinDirection_ == input && text == "in") || (pinDirection_ == output && text == "out") ||
          (pinDirection_ == bothDirection && (text == "in" || text == "out"));
  }
  gpioErrors_.directionError = !set;
  return set;
}

}  // namespace BlackLib
