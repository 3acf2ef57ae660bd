#include "web/Server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "web/StreamResponse.h"

namespace Mongoose {

// Enough that a few clients holding workers with slow requests leave the
// status route served; a worker costs little until it has a request.
const char* const Server::DEFAULT_WORKER_THREADS = "32";
// CivetWeb gives the whole header this long, and each read of the body;
// Request bounds the body as a whole.
const char* const Server::REQUEST_TIMEOUT_MS = "10000";
// The pages load their scripts, styles and data from here only (the policy
// the pages carry themselves) and are never framed by another site, which
// only a header can forbid.
const char* const Server::STATIC_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

namespace {

// Marks, in CivetWeb's per-connection data, a request counted by admit().
char countedRequest;

// Option names of this layer that CivetWeb spells otherwise.
std::string civetwebOptionName(const std::string& name) { return name == "listening_port" ? "listening_ports" : name; }

// "app-3KQ2ZC7A.js", "charts-NJVLFNSN.js", "app-ABCD2345.css": the pages'
// build names its scripts and styles by a hash of their content, so a name
// always means the same bytes.
bool isContentHashedName(const std::string& uri) {
  constexpr std::size_t HASH = 8;
  std::size_t dot = uri.rfind('.');
  if (uri.size() > 128 || uri.empty() || uri[0] != '/' || dot == std::string::npos) return false;
  std::string extension = uri.substr(dot);
  if (extension != ".js" && extension != ".css") return false;
  std::string stem = uri.substr(1, dot - 1);
  if (stem.size() < HASH + 2 || stem[stem.size() - HASH - 1] != '-') return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stem[i]);
    bool inHash = i >= stem.size() - HASH;
    bool allowed = inHash ? (std::isupper(c) || std::isdigit(c)) : (std::isalnum(c) || c == '_' || c == '-');
    if (!allowed) return false;
  }
  return true;
}

// Whether an Accept-Encoding header takes gzip (and not with q=0).
bool acceptsGzip(const std::string& header) {
  std::stringstream items(header.substr(0, 1024));
  std::string item;
  while (std::getline(items, item, ',')) {
    item.erase(std::remove_if(item.begin(), item.end(), [](unsigned char c) { return std::isspace(c); }), item.end());
    std::string lower = item;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string coding = lower.substr(0, lower.find(';'));
    if (coding != "gzip" && coding != "*") continue;
    std::size_t q = lower.find(";q=");
    if (q == std::string::npos) return true;
    std::string weight = lower.substr(q + 3);
    return weight.find_first_not_of("0.") != std::string::npos;
  }
  return false;
}

// A file of the document root whole, if it is a regular file of at most
// maxSize bytes.
bool readSmallFile(const std::string& path, std::size_t maxSize, std::string* content) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > maxSize || error) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return false;
  *content = bytes.str();
  return content->size() <= maxSize;
}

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

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The host of a Host header value: without its port, brackets or final dot.
std::string hostPart(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    std::size_t close = name.find(']');
    name = close == std::string::npos ? "" : name.substr(1, close - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    name = name.substr(0, name.find(':'));
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return lowerCase(name);
}

bool isInterfaceAddress(const std::string& text) {
  in_addr ipv4{};
  in6_addr ipv6{};
  bool isIpv4 = ::inet_pton(AF_INET, text.c_str(), &ipv4) == 1;
  bool isIpv6 = !isIpv4 && ::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1;
  if (!isIpv4 && !isIpv6) return false;
  // All of 127/8 and ::1 are this host, whatever the interfaces list.
  if ((isIpv4 && (ntohl(ipv4.s_addr) >> 24) == 127) || (isIpv6 && IN6_IS_ADDR_LOOPBACK(&ipv6))) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (isIpv4 && entry->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == ipv4.s_addr;
    } else if (isIpv6 && entry->ifa_addr->sa_family == AF_INET6) {
      found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, &ipv6, sizeof ipv6) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

Server::Server(int port, const char* documentRoot) {
  optionsMap["listening_port"] = std::to_string(port);
  optionsMap["document_root"] = documentRoot;
  optionsMap["num_threads"] = DEFAULT_WORKER_THREADS;
  optionsMap["request_timeout_ms"] = REQUEST_TIMEOUT_MS;
  optionsMap["enable_keep_alive"] = "no";
  optionsMap["additional_header"] = STATIC_HEADERS;
  // Every other static file (the page itself above all) is checked with the
  // server on each use, so that a browser never runs the pages of an older
  // firmware; an unchanged file costs a 304.
  optionsMap["static_file_cache_control"] = "no-cache";
  // Patterns that match no file: no includes, CGI or scripts run, whatever
  // names the document root holds (the names of a library built without
  // one are ignored).
  for (const char* pattern : {"ssi_pattern", "cgi_pattern", "lua_script_pattern", "lua_server_page_pattern",
                              "duktape_script_pattern", "lua_websocket_pattern"}) {
    optionsMap[pattern] = "";
  }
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
  documentRoot_ = optionsMap["document_root"];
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
  callbacks.end_request = endRequest;
  callbacks.connection_closed = connectionClosed;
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
  // An authorization handler for every URI takes the place of CivetWeb's
  // own check, which obeys any ".htpasswd" it finds in a directory.
  mg_set_auth_handler(server, "**", allowStaticFile, nullptr);
}

int Server::allowStaticFile(mg_connection*, void*) { return 1; }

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

bool Server::isOwnHost(const std::string& host) {
  if (host.empty()) return true;
  std::string name = hostPart(host);
  if (name.empty()) return false;
  if (name == "localhost") return true;
  char ownName[256] = "";
  if (::gethostname(ownName, sizeof ownName - 1) == 0 && ownName[0] != '\0') {
    std::string own = lowerCase(ownName);
    if (name == own || name == own + ".local") return true;
  }
  return isInterfaceAddress(name);
}

bool Server::isOwnOrigin(const std::string& origin) {
  if (origin.empty()) return true;
  for (const char* scheme : {"http://", "https://"}) {
    std::size_t length = std::strlen(scheme);
    if (lowerCase(origin.substr(0, length)) == scheme) {
      std::string host = origin.substr(length);
      return !host.empty() && host.find('/') == std::string::npos && isOwnHost(host);
    }
  }
  return false;
}

bool Server::admit(const std::string& address) {
  MutexHold hold(mutex);
  int& count = requestsPerAddress_[address];
  if (count >= MAX_REQUESTS_PER_ADDRESS) {
    if (count == 0) requestsPerAddress_.erase(address);
    return false;
  }
  ++count;
  return true;
}

void Server::release(const std::string& address) {
  MutexHold hold(mutex);
  auto found = requestsPerAddress_.find(address);
  if (found != requestsPerAddress_.end() && --found->second <= 0) requestsPerAddress_.erase(found);
}

int Server::beginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* self = static_cast<Server*>(info->user_data);
  if (self == nullptr || info->request_method == nullptr || info->local_uri == nullptr || self->controllers.empty()) {
    return 0;
  }
  Request request(connection);
  int code;
  std::string reason;
  if (!isOwnHost(request.getHeaderValue("Host")) || !isOwnOrigin(request.getHeaderValue("Origin"))) {
    code = 403;
    reason = "Host or Origin is not this controller";
  } else if (!self->admit(info->remote_addr)) {
    code = 503;
    reason = "Too many requests at a time from this address";
  } else {
    mg_set_user_connection_data(connection, &countedRequest);
    if (self->handles(info->request_method, info->local_uri)) {
      int status = self->dispatch(connection);
      // Answered: the address may send its next request at once.
      connectionClosed(connection);
      return status;
    }
    // Static files are only read: no PUT, DELETE or WebDAV method reaches
    // the document root.
    bool head = std::strcmp(info->request_method, "HEAD") == 0;
    if (std::strcmp(info->request_method, "GET") == 0 || head) {
      int sent = self->sendContentHashed(connection, info->local_uri, head, request.getHeaderValue("Accept-Encoding"));
      if (sent != 0) connectionClosed(connection);
      return sent;
    }
    code = 405;
    reason = "Method not allowed";
  }
  std::unique_ptr<Response> refusal(self->controllers.front()->clientError(code, reason));
  refusal->setHeader("X-Content-Type-Options", "nosniff");
  request.writeResponse(refusal.get());
  return code;
}

int Server::sendContentHashed(mg_connection* connection, const std::string& uri, bool headOnly,
                              const std::string& acceptEncoding) {
  if (!isContentHashedName(uri)) return 0;
  // The pages' largest script is some tens of kilobytes.
  constexpr std::size_t MAX_SIZE = 4 * 1024 * 1024;
  const std::string path = documentRoot_ + uri;
  std::string body;
  bool gzip = acceptsGzip(acceptEncoding) && readSmallFile(path + ".gz", MAX_SIZE, &body);
  if (!gzip && !readSmallFile(path, MAX_SIZE, &body)) return 0;
  StreamResponse response;
  response.setHeader("Content-Type", uri.compare(uri.size() - 3, 3, ".js") == 0 ? "application/javascript"
                                                                              : "text/css");
  // Never changes under its name: kept a year, never asked for again.
  response.setHeader("Cache-Control", "public, max-age=31536000, immutable");
  response.setHeader("Vary", "Accept-Encoding");
  if (gzip) response.setHeader("Content-Encoding", "gzip");
  response.setHeader("Content-Length", std::to_string(body.size()));
  response.setHeader("X-Content-Type-Options", "nosniff");
  if (!headOnly) response << body;
  Request request(connection);
  request.writeResponse(&response);
  return 200;
}

void Server::endRequest(const mg_connection* connection, int) { connectionClosed(connection); }

// Also on close: a connection that breaks off may end without end_request.
void Server::connectionClosed(const mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* self = static_cast<Server*>(info->user_data);
  if (self == nullptr || info->conn_data != &countedRequest) return;
  mg_set_user_connection_data(connection, nullptr);
  self->release(info->remote_addr);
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
  // API answers are data, never a page to sniff or keep.
  response->setHeader("X-Content-Type-Options", "nosniff");
  response->setHeader("Cache-Control", "no-store");
  request.writeResponse(response.get());
  return response->getCode();
}

}  // namespace Mongoose
