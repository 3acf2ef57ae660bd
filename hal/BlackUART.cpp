/*
 * Derives overlay name and device path from the port number.
 */
#include "hal/BlackUART.h"

namespace BlackLib {

BlackUART::BlackUART(uartName port)
    : dtUartFilename_("BB-UART" + std::to_string(port)), uartPortPath_("/dev/ttyO" + std::to_string(port)) {}

}  // namespace BlackLib
