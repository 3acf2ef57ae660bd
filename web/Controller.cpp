/*
 * Keeps routes keyed by "METHOD:" plus prefix plus url and owns each handler, deleting it when it
 * is replaced or when the controller is destroyed. handleRequest() looks up the request's exact
 * method and url and runs postProcess() on any response; preProcess() is not called here. The
 * error helpers allocate a StreamResponse that the caller then owns.
 */
#include "web/Controller.h"

#include "web/StreamResponse.h"

namespace Mongoose {

Controller::~Controller() {
  for (auto& route : routes) {
    delete route.second;
  }
}

void Controller::setServer(Server* newServer) { server = newServer; }

void Controller::setSessions(Sessions* newSessions) { sessions = newSessions; }

void Controller::setPrefix(const std::string& newPrefix) { prefix = newPrefix; }

void Controller::preProcess(Request&, Response&) {}

void Controller::postProcess(Request&, Response&) {}

void Controller::setup() {}

Response* Controller::process(Request& request) {
  // No prefix is added here, so the request url must already contain it.
  auto found = routes.find(request.getMethod() + ":" + request.getUrl());
  return found == routes.end() ? nullptr : found->second->process(request);
}

Response* Controller::handleRequest(Request& request) {
  Response* response = process(request);
  if (response != nullptr) {
    postProcess(request, *response);
  }
  return response;
}

void Controller::registerRoute(std::string httpMethod, std::string url, RequestHandlerBase* handler) {
  // The prefix is read at registration, so setPrefix() must come before the registerRoute() calls
  // it should apply to.
  std::string key = httpMethod + ":" + prefix + url;
  auto found = routes.find(key);
  if (found != routes.end()) {
    delete found->second;
  }
  routes[key] = handler;
  // urls grows even when a route replaces an earlier one, so getUrls() can list a url twice.
  urls.push_back(prefix + url);
}

Response* Controller::serverInternalError(std::string message) {
  auto* response = new StreamResponse;
  response->setCode(500);
  *response << "[500] Server internal error: " << message;
  return response;
}

Response* Controller::clientError(int code, std::string reason) {
  auto* response = new StreamResponse;
  response->setCode(code);
  response->setHeader("Content-Type", "text/plain");
  *response << reason << "\n";
  return response;
}

// Like process(), this adds no prefix: url must already include it.
bool Controller::handles(std::string method, std::string url) { return routes.count(method + ":" + url) != 0; }

}  // namespace Mongoose
