#ifndef MONGOOSE_SERVER_H
#define MONGOOSE_SERVER_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "web/Controller.h"
#include "web/Mutex.h"
#include "web/Request.h"
#include "web/Response.h"
#include "web/Sessions.h"
#include "web/WebSockets.h"

struct mg_connection;
struct mg_context;

namespace Mongoose {

// The HTTP server: CivetWeb's listener and worker threads, with our
// controllers in front. For each request CivetWeb asks beginRequest whether
// a controller has a route for its method and URL; a claimed request is
// answered with the exact bytes of our Response, any other is left to
// CivetWeb, which serves the file under the document root (or its error
// page). Requests for "/websocket" are claimed: an upgrade is accepted and
// tracked, a plain request gets no answer. Handlers run on the workers, as
// many at a time as there are worker threads ("num_threads", 4 by default).
class Server {
 public:
  static const char* const DEFAULT_WORKER_THREADS;

  // Options "listening_port" and "document_root"; nothing is opened yet.
  Server(int port = 80, const char* documentRoot = "www");
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before start(): the controller's sessions, server and setup.
  void registerController(Controller* controller);
  // Takes effect at start(). "listening_port" may carry an address
  // ("127.0.0.1:9090", port 0 for any free one); names CivetWeb does not know
  // are ignored.
  void setOption(std::string name, std::string value);
  // Listens and returns. Throws the string "Server is already running" when
  // started twice, or a string naming the failure when CivetWeb cannot start
  // (e.g. the port is taken).
  void start();
  // Waits for the requests being handled, then closes every connection.
  void stop();
  bool isRunning() const { return server != nullptr; }
  // The port actually listened on (after start), or 0.
  int getListeningPort() const;

  bool handles(std::string method, std::string url);
  Response* handleRequest(Request& request);

  Sessions& getSessions() { return sessions; }
  WebSockets& getWebSockets() { return websockets; }

 private:
  static int beginRequest(mg_connection* connection);
  static void webSocketReadyHandler(mg_connection* connection, void* data);
  static int webSocketDataHandler(mg_connection* connection, int bits, char* data, std::size_t length,
                                  void* serverData);
  static void webSocketCloseHandler(const mg_connection* connection, void* data);
  // The claimed request on its worker; returns the status code sent.
  int dispatch(mg_connection* connection);

  std::atomic<bool> stopped{false};
  std::atomic<bool> destroyed{false};
  Sessions sessions{"sessid"};
  Mutex mutex;
  std::map<mg_connection*, Request*> currentRequests;
  long requestCount = 0;
  std::map<std::string, std::string> optionsMap;
  mg_context* server = nullptr;
  WebSockets websockets{false};
  std::vector<Controller*> controllers;
};

}  // namespace Mongoose

#endif
