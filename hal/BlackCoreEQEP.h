#ifndef BLACKLIB_BLACKCOREEQEP_H
#define BLACKLIB_BLACKCOREEQEP_H

#include <string>

#include "hal/BlackCore.h"

namespace BlackLib {

struct errorCoreEQEP {
  bool eqepDriverError = false;  // no driver directory for the counter
};

// Builds the driver directory of a quadrature counter under the ocp directory.
class BlackCoreEQEP : virtual public BlackCore {
 public:
  explicit BlackCoreEQEP(eqepName counter);

  const std::string& getEqepDriverPath() const { return eqepDriverPath_; }
  const errorCoreEQEP& getEqepCoreErrors() const { return eqepCoreErrors_; }

 private:
  errorCoreEQEP eqepCoreErrors_;
  std::string eqepDriverPath_;
};

}  // namespace BlackLib

#endif
