#include "web/Server.h"

#include <civetweb.h>
#include <strings.h>

#include <memory>
#include <set>

namespace Mongoose {

const char* const Server::DEFAULT_WORKER_THREADS = "4";

namespace {

const char* const WEBSOCKET_URL = "/websocket";

// Option names of this layer that CivetWeb spells otherwise.
std::string civetwebOptionName(const std::string& name) { return name == "listening_port" ? "listening_ports" : name; }

bool isKnownOption(const std::string& name) {
  static const std::set<std::string> known = [] {
    std::set<std::string> names;
    for (const mg_option* option = mg_get_valid_options(); option->name != nullptr; ++option) {
      names.insert(option->name);
    }
    return names;
  }();
  return known.count(name) != 0;
}

bool isWebSocketUpgrade(const mg_request_info* info) {
  for (int i = 0; i < info->num_headers; ++i) {
    if (::strcasecmp(info->http_headers[i].name, "Upgrade") == 0 &&
        ::strcasecmp(info->http_headers[i].value, "websocket") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

Server::Server(int port, const char* documentRoot) {
  optionsMap["listening_port"] = std::to_string(port);
  optionsMap["document_root"] = documentRoot;
  optionsMap["num_threads"] = DEFAULT_WORKER_THREADS;
}

Server::~Server() { stop(); }

void Server::registerController(Controller* controller) {
  controller->setSessions(&sessions);
  controller->setServer(this);
  controller->setup();
  controllers.push_back(controller);
}

void Server::setOption(std::string name, std::string value) { optionsMap[name] = value; }

void Server::start() {
  if (server != nullptr) {
    throw std::string("Server is already running");
  }
  mg_init_library(0);
  std::vector<std::string> texts;
  for (const auto& option : optionsMap) {
    std::string name = civetwebOptionName(option.first);
    if (isKnownOption(name)) {
      texts.push_back(name);
      texts.push_back(option.second);
    }
  }
  std::vector<const char*> options;
  for (const std::string& text : texts) options.push_back(text.c_str());
  options.push_back(nullptr);

  mg_callbacks callbacks{};
  callbacks.begin_request = beginRequest;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = options.data();
  char errorText[256] = "";
  mg_error_data error{};
  error.text = errorText;
  error.text_buffer_size = sizeof errorText;
  stopped = false;
  destroyed = false;
  server = mg_start2(&init, &error);
  if (server == nullptr) {
    throw std::string("Cannot start the web server on ") + optionsMap["listening_port"] + ": " + errorText;
  }
  mg_set_websocket_handler(server, WEBSOCKET_URL, nullptr, webSocketReadyHandler, webSocketDataHandler,
                           webSocketCloseHandler, this);
}

void Server::stop() {
  if (server == nullptr) return;
  stopped = true;
  mg_stop(server);
  server = nullptr;
  destroyed = true;
}

int Server::getListeningPort() const {
  if (server == nullptr) return 0;
  mg_server_port ports[4] = {};
  int count = mg_get_server_ports(server, 4, ports);
  return count > 0 ? ports[0].port : 0;
}

bool Server::handles(std::string method, std::string url) {
  if (url == WEBSOCKET_URL) return true;
  for (Controller* controller : controllers) {
    if (controller->handles(method, url)) return true;
  }
  return false;
}

Response* Server::handleRequest(Request& request) {
  for (Controller* controller : controllers) {
    Response* response = controller->process(request);
    if (response != nullptr) return response;
  }
  return nullptr;
}

int Server::beginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* self = static_cast<Server*>(info->user_data);
  if (self == nullptr || info->request_method == nullptr || info->local_uri == nullptr) return 0;
  std::string url = info->local_uri;
  if (!self->handles(info->request_method, url)) return 0;
  if (url == WEBSOCKET_URL) {
    // CivetWeb's WebSocket handler takes the upgrade; a plain request for
    // the socket's URL is claimed and gets no answer.
    return isWebSocketUpgrade(info) ? 0 : 1;
  }
  return self->dispatch(connection);
}

int Server::dispatch(mg_connection* connection) {
  Request request(connection);
  {
    MutexHold hold(mutex);
    currentRequests[connection] = &request;
    ++requestCount;
  }
  std::unique_ptr<Response> response;
  try {
    response.reset(handleRequest(request));
  } catch (...) {
    // Handlers report their failures as responses; this is a last resort.
    response.reset(controllers.front()->serverInternalError("Unknown error"));
  }
  {
    MutexHold hold(mutex);
    currentRequests.erase(connection);
  }
  if (!response) return 1;
  request.writeResponse(response.get());
  return response->getCode();
}

void Server::webSocketReadyHandler(mg_connection* connection, void* data) {
  auto* self = static_cast<Server*>(data);
  auto websocket = std::make_unique<WebSocket>(Request(connection), connection);
  WebSocket* opened = websocket.get();
  self->websockets.add(std::move(websocket));
  self->websockets.cleanup();
  for (Controller* controller : self->controllers) {
    controller->webSocketReady(opened);
  }
}

int Server::webSocketDataHandler(mg_connection* connection, int, char* data, std::size_t length, void* serverData) {
  auto* self = static_cast<Server*>(serverData);
  WebSocket* websocket = self->websockets.getWebSocket(connection);
  if (websocket != nullptr) {
    websocket->appendData(std::string(data, length));
    std::string received = websocket->flushData();
    for (Controller* controller : self->controllers) {
      controller->webSocketData(websocket, received);
    }
  }
  return 1;
}

void Server::webSocketCloseHandler(const mg_connection* connection, void* data) {
  auto* self = static_cast<Server*>(data);
  self->websockets.remove(const_cast<mg_connection*>(connection));
}

}  // namespace Mongoose
