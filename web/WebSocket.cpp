/*
 * Buffers the data received on one WebSocket connection and its closed flag, each access under the
 * socket's mutex.
 */
#include "web/WebSocket.h"

namespace Mongoose {

WebSocket::WebSocket(const Request& request, mg_connection* connection) : request(request), connection(connection) {}

void WebSocket::appendData(const std::string& received) {
  MutexHold hold(mutex);
  data += received;
}

std::string WebSocket::flushData() {
  MutexHold hold(mutex);
  std::string taken;
  // Swapping under one lock takes and clears together, losing no appended data.
  taken.swap(data);
  return taken;
}

void WebSocket::close() {
  MutexHold hold(mutex);
  closed = true;
}

bool WebSocket::isClosed() {
  MutexHold hold(mutex);
  return closed;
}

}  // namespace Mongoose
