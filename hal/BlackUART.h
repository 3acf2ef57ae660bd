#ifndef BLACKLIB_BLACKUART_H
#define BLACKLIB_BLACKUART_H

#include <string>

#include "hal/BlackCore.h"

namespace BlackLib {

// Names a serial port. Nothing is opened or configured here: the display link
// and the Modbus server open their ports themselves.
class BlackUART : virtual public BlackCore {
 public:
  explicit BlackUART(uartName port);

  // The device node, "/dev/ttyO" + the port number.
  const std::string& getPortName() const { return uartPortPath_; }
  // The name of the device-tree overlay that enables the port.
  const std::string& getDtUartFilename() const { return dtUartFilename_; }

 private:
  std::string dtUartFilename_;
  std::string uartPortPath_;
};

}  // namespace BlackLib

#endif
