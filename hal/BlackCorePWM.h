#ifndef BLACKLIB_BLACKCOREPWM_H
#define BLACKLIB_BLACKCOREPWM_H

#include <string>

#include "hal/BlackCore.h"

namespace BlackLib {

struct errorCorePWM {
  bool pwmTestError = false;  // no PWM test device for the pin under the ocp directory
};

// Finds the PWM test device directory of a pin ("pwm_test_P9_14.NN").
class BlackCorePWM : virtual public BlackCore {
 public:
  explicit BlackCorePWM(pwmName pin);

  const std::string& getPwmTestPath() const { return pwmTestPath_; }
  const errorCorePWM& getPwmCoreErrors() const { return pwmCoreErrors_; }

 private:
  errorCorePWM pwmCoreErrors_;
  std::string pwmTestPath_;
};

}  // namespace BlackLib

#endif
