#ifndef MONGOOSE_WEBSOCKET_H
#define MONGOOSE_WEBSOCKET_H

#include <string>

#include "web/Mutex.h"
#include "web/Request.h"

struct mg_connection;

namespace Mongoose {

// One open WebSocket connection and the data received on it not yet taken.
class WebSocket {
 public:
  WebSocket(const Request& request, mg_connection* connection);

  int getId() const { return id; }
  void setId(int newId) { id = newId; }
  mg_connection* getConnection() const { return connection; }
  Request* getRequest() { return &request; }
  void appendData(const std::string& data);
  // The buffered data, emptied.
  std::string flushData();
  void close();
  bool isClosed();

 private:
  int id = -1;
  Mutex mutex;
  std::string data;
  Request request;
  mg_connection* connection;
  bool closed = false;
};

}  // namespace Mongoose

#endif
