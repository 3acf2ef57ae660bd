#ifndef MONGOOSE_SERVER_H
#define MONGOOSE_SERVER_H

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "web/Controller.h"
#include "web/Mutex.h"
#include "web/Request.h"
#include "web/Response.h"
#include "web/Sessions.h"

struct mg_connection;
struct mg_context;

namespace Mongoose {

// The HTTP server: CivetWeb's listener and worker threads, with our
// controllers in front. For each request CivetWeb asks beginRequest whether
// a controller has a route for its method and URL; a claimed request is
// answered with the exact bytes of our Response, any other is left to
// CivetWeb, which serves the file under the document root (or its error
// page). Handlers run on the workers, as many at a time as there are worker
// threads ("num_threads").
//
// The server runs only what the controller uses: static files and our
// routes. Server-side includes, CGI, scripting, per-directory password files,
// PUT/DELETE and WebSockets are off whatever files the document root holds.
// A client gets REQUEST_TIMEOUT_MS for each read of its request, at most
// MAX_REQUESTS_PER_ADDRESS requests at a time, and only under a Host (and
// Origin) naming this controller; there are enough workers that a few slow
// clients leave the others served.
class Server {
 public:
  static const char* const DEFAULT_WORKER_THREADS;
  static const char* const REQUEST_TIMEOUT_MS;
  static constexpr int MAX_REQUESTS_PER_ADDRESS = 16;
  // Sent with every static file and error page of CivetWeb.
  static const char* const STATIC_HEADERS;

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

  // Whether a Host header names this controller: empty (an HTTP/1.0
  // client), "localhost", the host name (also under ".local") or an address
  // of one of its interfaces, each with or without a port. Anything else is
  // another site's name pointed at us (DNS rebinding).
  static bool isOwnHost(const std::string& host);
  // Whether an Origin header is absent or "http(s)://" and an own host.
  static bool isOwnOrigin(const std::string& origin);

 private:
  static int beginRequest(mg_connection* connection);
  // Sends a script or style whose name carries a hash of its content; 0 when
  // the name is none such or no such file exists (CivetWeb answers then).
  int sendContentHashed(mg_connection* connection, const std::string& uri, bool headOnly,
                        const std::string& acceptEncoding);
  static void endRequest(const mg_connection* connection, int status);
  static int allowStaticFile(mg_connection* connection, void* data);
  // Releases the count of a request admitted on the connection, once.
  static void connectionClosed(const mg_connection* connection);
  // The claimed request on its worker; returns the status code sent.
  int dispatch(mg_connection* connection);
  // Counts the request of an address; false when it has too many already.
  bool admit(const std::string& address);
  void release(const std::string& address);

  std::atomic<bool> stopped{false};
  std::atomic<bool> destroyed{false};
  Sessions sessions{"sessid"};
  Mutex mutex;
  std::map<mg_connection*, Request*> currentRequests;
  std::map<std::string, int> requestsPerAddress_;  // under mutex
  long requestCount = 0;
  std::map<std::string, std::string> optionsMap;
  std::string documentRoot_;  // set by start(), before any worker runs
  mg_context* server = nullptr;
  std::vector<Controller*> controllers;
};

}  // namespace Mongoose

#endif
