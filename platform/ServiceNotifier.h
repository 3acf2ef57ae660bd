#ifndef BLACKLIB_SERVICENOTIFIER_H
#define BLACKLIB_SERVICENOTIFIER_H

#include <string>

namespace BlackLib {

// Tells the service manager how the controller is doing ("READY=1",
// "WATCHDOG=1") over the datagram socket that systemd names in NOTIFY_SOCKET
// when it starts the service; a name beginning with "@" is an abstract
// socket. Started any other way (by hand, the simulator, a test) there is no
// such socket and nothing is sent.
//
// Returns 1 when the message went out, 0 when there is no socket to send to,
// -1 when sending failed. Safe from any thread.
int notifyServiceManager(const std::string& state);

}  // namespace BlackLib

#endif
