/*
 * Reads and writes a counter's position file as whole pulses, halving the count on read and
 * doubling the position on write.
 */
#include "hal/BlackEQEP.h"

#include <limits>

#include "hal/SysfsFile.h"

namespace BlackLib {

BlackEQEP::BlackEQEP(eqepName counter) : BlackCoreEQEP(counter), positionPath_(getEqepDriverPath() + "/position") {}

bool BlackEQEP::getPosition(int64_t& position) {
  int64_t count = 0;
  if (!readSysfsInteger(positionPath_, count)) {
    eqepErrors_.positionFileError = true;
    return true;
  }
  eqepErrors_.positionFileError = false;
  // Integer division truncates toward zero: a count of 7 gives 3, and -7 gives -3.
  position = count / 2;
  return false;
}

bool BlackEQEP::setPosition(int64_t position) {
  // These bounds keep position * 2 inside int64_t.
  if (position > std::numeric_limits<int64_t>::max() / 2 || position < std::numeric_limits<int64_t>::min() / 2) {
    eqepErrors_.outOfRange = true;
    return true;
  }
  eqepErrors_.outOfRange = false;
  bool written = writeSysfs(positionPath_, std::to_string(position * 2)) == SysfsWriteResult::Written;
  eqepErrors_.positionFileError = !written;
  return !written;
}

}  // namespace BlackLib
