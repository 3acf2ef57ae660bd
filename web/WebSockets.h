#ifndef MONGOOSE_WEBSOCKETS_H
#define MONGOOSE_WEBSOCKETS_H

#include <cstddef>
#include <map>
#include <memory>

#include "web/Mutex.h"
#include "web/WebSocket.h"

namespace Mongoose {

// The open WebSocket connections, by connection and by identifier. A
// "responsible" container numbers the sockets it is given.
class WebSockets {
 public:
  explicit WebSockets(bool responsible = false);

  void add(std::unique_ptr<WebSocket> websocket);
  // Null when the connection has no socket here.
  WebSocket* getWebSocket(mg_connection* connection);
  void remove(mg_connection* connection);
  // Drops the sockets marked closed.
  void cleanup();
  std::size_t size();

 private:
  void removeLocked(mg_connection* connection);

  bool responsible;
  int nextId = 0;
  Mutex mutex;
  std::map<mg_connection*, std::unique_ptr<WebSocket>> websockets;
  std::map<int, WebSocket*> websocketsById;
};

}  // namespace Mongoose

#endif
