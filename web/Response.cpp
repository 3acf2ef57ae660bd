/*
 * Builds the wire text from a status code, a name-ordered header map and the body that subclasses
 * supply through getBody.
 */
#include "web/Response.h"

namespace Mongoose {

bool Response::hasHeader(const std::string& key) { return headers.count(key) != 0; }

void Response::setHeader(const std::string& key, const std::string& value) { headers[key] = value; }

std::string Response::getHeader(const std::string& key) const {
  auto found = headers.find(key);
  return found == headers.end() ? std::string() : found->second;
}

std::string Response::getData() {
  std::string body = getBody();
  // No reason phrase follows the code. A Content-Length added here remains in headers, so later
  // calls send that same value.
  std::string data = "HTTP/1.0 " + std::to_string(code) + "\r\n";
  if (!hasHeader("Content-Length")) {
    setHeader("Content-Length", std::to_string(body.size()));
  }
  for (const auto& header : headers) {
    data += header.first + ": " + header.second + "\r\n";
  }
  data += "\r\n";
  data += body;
  return data;
}

void Response::setCookie(const std::string& key, const std::string& value) {
  // The map keeps one value per name, so this replaces any earlier Set-cookie, including one from
  // clearCookie.
  setHeader("Set-cookie", key + "=" + value + "; path=/; HttpOnly; SameSite=Strict");
}

void Response::clearCookie(const std::string& key) {
  setHeader("Set-cookie", key + "=; path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

void Response::setCode(int newCode) { code = newCode; }

}  // namespace Mongoose
