#ifndef BLACKLIB_BLACKEQEP_H
#define BLACKLIB_BLACKEQEP_H

#include <atomic>
#include <cstdint>
#include <string>

#include "hal/BlackCoreEQEP.h"

namespace BlackLib {

struct errorEQEP {
  std::atomic<bool> positionFileError{false};
  std::atomic<bool> outOfRange{false};
};

// A quadrature counter through its driver's position file. The driver counts
// two edges per pulse of the flow meter, so a position is half the count.
class BlackEQEP : public BlackCoreEQEP {
 public:
  explicit BlackEQEP(eqepName counter);

  // Stores half the count (truncated toward zero) in position. Note the
  // result: false on success, true when the count could not be read (position
  // is then left alone).
  bool getPosition(int64_t& position);
  // Sets the count so that getPosition gives position back. False on
  // success, true on failure, like getPosition.
  bool setPosition(int64_t position);

  const std::string& getPositionPath() const { return positionPath_; }
  const errorEQEP& getEqepErrors() const { return eqepErrors_; }

 private:
  errorEQEP eqepErrors_;
  std::string positionPath_;
};

}  // namespace BlackLib

#endif
