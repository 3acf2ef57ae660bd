#include "hal/BlackCoreGPIO.h"

#include "hal/SysfsFile.h"

namespace BlackLib {

BlackCoreGPIO::BlackCoreGPIO(gpioName pin, direction pinDirection)
    : BlackCoreGPIO(pin, pinDirection == output ? "out" : "in") {}

BlackCoreGPIO::BlackCoreGPIO(gpioName pin, digitalValue initialOutput)
    : BlackCoreGPIO(pin, initialOutput == high ? "high" : "low") {
  // The kernel has set the level with the direction; a board whose direction
  // attribute does not take a level gets it on the value file too.
  if (!gpioCoreErrors_.directionFileError) {
    writeSysfs("/sys/class/gpio/gpio" + std::to_string(pin) + "/value", initialOutput == high ? "1" : "0");
  }
}

BlackCoreGPIO::BlackCoreGPIO(gpioName pin, const char* directionWord)
    : pinNumericName_(pin),
      expPath_("/sys/class/gpio/export"),
      directionPath_("/sys/class/gpio/gpio" + std::to_string(pin) + "/direction"),
      unExpPath_("/sys/class/gpio/unexport") {
  // Only an export file that cannot be opened counts: the kernel refuses to
  // export a pin twice, and a pin that is already exported is fine.
  gpioCoreErrors_.exportFileError =
      writeSysfs(expPath_, std::to_string(pinNumericName_)) == SysfsWriteResult::OpenFailed;
  gpioCoreErrors_.directionFileError = writeSysfs(directionPath_, directionWord) != SysfsWriteResult::Written;
}

BlackCoreGPIO::~BlackCoreGPIO() { writeSysfs(unExpPath_, std::to_string(pinNumericName_)); }

}  // namespace BlackLib
