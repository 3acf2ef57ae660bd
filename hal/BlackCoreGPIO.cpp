#include "hal/BlackCoreGPIO.h"

#include "hal/SysfsFile.h"

namespace BlackLib {

BlackCoreGPIO::BlackCoreGPIO(gpioName pin, direction pinDirection)
    : pinNumericName_(pin),
      expPath_("/sys/class/gpio/export"),
      directionPath_("/sys/class/gpio/gpio" + std::to_string(pin) + "/direction"),
      unExpPath_("/sys/class/gpio/unexport") {
  // Only an export file that cannot be opened counts: the kernel refuses to
  // export a pin twice, and a pin that is already exported is fine.
  gpioCoreErrors_.exportFileError =
      writeSysfs(expPath_, std::to_string(pinNumericName_)) == SysfsWriteResult::OpenFailed;
  gpioCoreErrors_.directionFileError =
      writeSysfs(directionPath_, pinDirection == output ? "out" : "in") != SysfsWriteResult::Written;
}

BlackCoreGPIO::~BlackCoreGPIO() { writeSysfs(unExpPath_, std::to_string(pinNumericName_)); }

}  // namespace BlackLib
