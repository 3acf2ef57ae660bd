/*
 * Maps each counter to its fixed driver directory beneath the ocp directory found by the virtual
 * BlackCore base; an unknown counter gets an error name in the path and sets eqepDriverError.
 */
#include "hal/BlackCoreEQEP.h"

namespace BlackLib {

BlackCoreEQEP::BlackCoreEQEP(eqepName counter) {
  std::string driver;
  switch (counter) {
    case EQEP0:
      driver = "48300000.epwmss/48300180.eqep";
      break;
    case EQEP1:
      driver = "48302000.epwmss/48302180.eqep";
      break;
    case EQEP2:
      driver = "48304000.epwmss/48304180.eqep";
      break;
    default:
      driver = EQEP_DRIVER_NAME_NOT_FOUND;
      eqepCoreErrors_.eqepDriverError = true;
      break;
  }
  eqepDriverPath_ = "/sys/devices/" + getOcpName() + "/" + driver;
}

}  // namespace BlackLib
