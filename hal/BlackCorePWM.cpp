#include "hal/BlackCorePWM.h"

namespace BlackLib {

BlackCorePWM::BlackCorePWM(pwmName pin) {
  std::string testName = SEARCH_DIR_NOT_FOUND;
  if (pin >= P8_13 && pin <= P9_42) {
    // The PWM searches follow the pin names in the same order.
    testName = searchDirectoryOcp(static_cast<ocpSearch>(PWM_P8_13 + pin));
  }
  pwmCoreErrors_.pwmTestError = testName == SEARCH_DIR_NOT_FOUND;
  if (pwmCoreErrors_.pwmTestError) {
    testName = PWM_TEST_NAME_NOT_FOUND;
  }
  pwmTestPath_ = "/sys/devices/" + getOcpName() + "/" + testName;
}

}  // namespace BlackLib
