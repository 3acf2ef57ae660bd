#ifndef MONGOOSE_CONTROLLER_H
#define MONGOOSE_CONTROLLER_H

#include <map>
#include <string>
#include <vector>

#include "web/Request.h"
#include "web/RequestHandler.h"
#include "web/Response.h"

namespace Mongoose {

class Server;
class Sessions;

// Maps "METHOD:url" exactly (case and trailing slash count) to a handler.
class Controller {
 public:
  Controller() = default;
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  virtual void setServer(Server* server);
  virtual void preProcess(Request& request, Response& response);
  // The registered handler's response, or null when no route matches.
  virtual Response* process(Request& request);
  virtual void postProcess(Request& request, Response& response);
  // process() followed by postProcess() on what it answered.
  virtual Response* handleRequest(Request& request);
  // Takes ownership of handler.
  virtual void registerRoute(std::string httpMethod, std::string url, RequestHandlerBase* handler);
  virtual void setup();
  // 500, body "[500] Server internal error: " + message, no other header.
  virtual Response* serverInternalError(std::string message);
  // The code, "Content-Type: text/plain" and the reason on one line.
  virtual Response* clientError(int code, std::string reason);
  virtual bool handles(std::string method, std::string url);

  void setSessions(Sessions* sessions);
  void setPrefix(const std::string& prefix);
  std::vector<std::string> getUrls() const { return urls; }

 protected:
  Sessions* sessions = nullptr;
  Server* server = nullptr;
  std::string prefix;
  std::map<std::string, RequestHandlerBase*> routes;
  std::vector<std::string> urls;
};

}  // namespace Mongoose

#endif
