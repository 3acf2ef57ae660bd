#ifndef BLACKLIB_BLACKCOREGPIO_H
#define BLACKLIB_BLACKCOREGPIO_H

#include <string>

#include "hal/BlackCore.h"

namespace BlackLib {

struct errorCoreGPIO {
  bool exportFileError = false;     // the export file could not be opened
  bool directionFileError = false;  // the direction could not be written
};

// Claims a pin: exports it and sets its direction when built, unexports it
// when destroyed.
class BlackCoreGPIO : virtual public BlackCore {
 public:
  BlackCoreGPIO(gpioName pin, direction pinDirection);
  // An output that starts at the given level: the direction is written as
  // "high" or "low", which the kernel applies without a glitch through the
  // other level.
  BlackCoreGPIO(gpioName pin, digitalValue initialOutput);
  ~BlackCoreGPIO() override;
  BlackCoreGPIO(const BlackCoreGPIO&) = delete;
  BlackCoreGPIO& operator=(const BlackCoreGPIO&) = delete;

  const std::string& getDirectionPath() const { return directionPath_; }
  const errorCoreGPIO& getGpioCoreErrors() const { return gpioCoreErrors_; }

 private:
  BlackCoreGPIO(gpioName pin, const char* directionWord);

  errorCoreGPIO gpioCoreErrors_;
  int pinNumericName_;
  std::string expPath_;
  std::string directionPath_;
  std::string unExpPath_;
};

}  // namespace BlackLib

#endif
