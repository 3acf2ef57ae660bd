#ifndef BLACKLIB_BLACKGPIO_H
#define BLACKLIB_BLACKGPIO_H

#include <atomic>
#include <string>

#include "hal/BlackCoreGPIO.h"

namespace BlackLib {

class SysfsReader;

struct errorGPIO {
  std::atomic<bool> exportError{false};     // the value file cannot be opened
  std::atomic<bool> directionError{false};  // the direction file does not show the pin's direction
  std::atomic<bool> readError{false};
  std::atomic<bool> writeError{false};
  std::atomic<bool> forcingError{false};  // a value was written to a pin that is not an output
};

// One digital pin over "/sys/class/gpio/". Reads and writes open the value
// file each time; in SecureMode each is preceded by the readiness check, and
// a read's one open of the value file is also its export check.
class BlackGPIO : public BlackCoreGPIO {
 public:
  BlackGPIO(gpioName pin, direction pinDirection, workingMode mode = SecureMode);
  // An output pin that starts at initialOutput.
  BlackGPIO(gpioName pin, digitalValue initialOutput, workingMode mode = SecureMode);

  // The text of the value file, GPIO_PIN_NOT_READY_STRING (SecureMode, pin
  // not ready) or FILE_COULD_NOT_OPEN_STRING.
  virtual std::string getValue();
  // The value as a number; -2 when the pin is not ready (SecureMode), -1 when
  // the value file cannot be read.
  int getNumericValue();
  bool isHigh();
  // Only for an output pin; false when the value could not be written.
  bool setValue(digitalValue value);

  // Exported (the value file opens) and the direction file shows the pin's direction.
  bool isReady();
  bool isExported();
  bool isDirectionSet();

  gpioName getName() const { return pinName_; }
  direction getDirection() const { return pinDirection_; }
  workingMode getWorkingMode() const { return workMode_; }
  const std::string& getValuePath() const { return valuePath_; }
  const errorGPIO& getGpioErrors() const { return gpioErrors_; }

 private:
  // isReady with the value file already opened for the read.
  bool isReadyWithValueFile(const SysfsReader& value);

  errorGPIO gpioErrors_;
  gpioName pinName_;
  direction pinDirection_;
  workingMode workMode_;
  std::string valuePath_;
};

}  // namespace BlackLib

#endif
