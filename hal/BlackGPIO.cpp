#include "hal/BlackGPIO.h"

#include "hal/SysfsFile.h"

namespace BlackLib {

namespace {
const int NOT_READY_VALUE = -2;
const int READ_FAILED_VALUE = -1;

std::string valuePathOf(gpioName pin) { return "/sys/class/gpio/gpio" + std::to_string(pin) + "/value"; }
}  // namespace

BlackGPIO::BlackGPIO(gpioName pin, direction pinDirection, workingMode mode)
    : BlackCoreGPIO(pin, pinDirection),
      pinName_(pin),
      pinDirection_(pinDirection),
      workMode_(mode),
      valuePath_(valuePathOf(pin)) {}

BlackGPIO::BlackGPIO(gpioName pin, digitalValue initialOutput, workingMode mode)
    : BlackCoreGPIO(pin, initialOutput),
      pinName_(pin),
      pinDirection_(output),
      workMode_(mode),
      valuePath_(valuePathOf(pin)) {}

std::string BlackGPIO::getValue() {
  // One open of the value file serves as the export check and the read.
  SysfsReader value(valuePath_);
  if (workMode_ == SecureMode && !isReadyWithValueFile(value)) {
    return GPIO_PIN_NOT_READY_STRING;
  }
  std::string text;
  if (!value.readToken(text)) {
    gpioErrors_.readError = true;
    return FILE_COULD_NOT_OPEN_STRING;
  }
  gpioErrors_.readError = false;
  return text;
}

int BlackGPIO::getNumericValue() {
  SysfsReader value(valuePath_);
  if (workMode_ == SecureMode && !isReadyWithValueFile(value)) {
    return NOT_READY_VALUE;
  }
  int64_t number = 0;
  // A value file that holds no number is as unreadable as a missing one.
  if (!value.readInteger(number)) {
    gpioErrors_.readError = true;
    return READ_FAILED_VALUE;
  }
  gpioErrors_.readError = false;
  return static_cast<int>(number);
}

bool BlackGPIO::isReadyWithValueFile(const SysfsReader& value) {
  gpioErrors_.exportError = !value.isOpen();
  return value.isOpen() && isDirectionSet();
}

bool BlackGPIO::isHigh() { return getNumericValue() == 1; }

bool BlackGPIO::setValue(digitalValue value) {
  if (pinDirection_ != output) {
    gpioErrors_.writeError = true;
    gpioErrors_.forcingError = true;
    return false;
  }
  gpioErrors_.forcingError = false;
  // As for reads, the open of the value file is the export check.
  SysfsWriter file(valuePath_);
  if (workMode_ == SecureMode) {
    gpioErrors_.exportError = !file.isOpen();
    if (!file.isOpen() || !isDirectionSet()) {
      gpioErrors_.writeError = true;
      return false;
    }
  }
  bool written = file.write(value == high ? "1" : "0");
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
    // A pin used both ways may be either. The kernel shows an output set up
    // with its level ("high", "low") as "out"; a plain file keeps the word.
    bool isOutput = text == "out" || text == "high" || text == "low";
    set = (pinDirection_ == input && text == "in") || (pinDirection_ == output && isOutput) ||
          (pinDirection_ == bothDirection && (text == "in" || isOutput));
  }
  gpioErrors_.directionError = !set;
  return set;
}

}  // namespace BlackLib
