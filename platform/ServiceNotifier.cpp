#include "platform/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace BlackLib {

int notifyServiceManager(const std::string& state) {
  // The service manager's own protocol: the one variable of the environment
  // the controller reads.
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || socketName[0] == '\0') {
    return 0;
  }
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::size_t nameLength = std::strlen(socketName);
  if (nameLength >= sizeof(address.sun_path)) {
    return -1;
  }
  std::memcpy(address.sun_path, socketName, nameLength);
  if (socketName[0] == '@') {
    address.sun_path[0] = '\0';  // abstract namespace: not a file
  }
  socklen_t addressLength = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + nameLength);

  int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    return -1;
  }
  // Never wait on a service manager that does not read: the caller is the
  // control loop. A ping lost that way is made up by the next one.
  ssize_t sent = ::sendto(descriptor, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                          reinterpret_cast<const struct sockaddr*>(&address), addressLength);
  ::close(descriptor);
  return sent == static_cast<ssize_t>(state.size()) ? 1 : -1;
}

}  // namespace BlackLib
