/*
 * Opens a TCP socket, binds it to a chosen loopback source address and connects to a local port.
 * It sends the whole request, reads until the server closes the connection, and returns the raw
 * bytes. A socket, address or bind failure returns an empty string. A refused connection also
 * yields empty text, since nothing is read.
 */
#include "support/HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::string httpExchange(int port, const std::string& request) { return httpExchangeFrom("127.0.0.1", port, request); }

std::string httpExchangeFrom(const std::string& source, int port, const std::string& request) {
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return "";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // inet_pton returns 1 only for a valid dotted address. Binding before connect makes the server
  // see the client at that source.
  if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(descriptor);
    return "";
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The destination is the loopback address whatever the source.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of the request, so the loop resumes at sent and stops on an error
      // or zero. MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE.
      ssize_t count = ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    char buffer[65536];
    ssize_t count;
    // Reads until recv returns 0 when the peer closes, or an error; a server that keeps the
    // connection open would block here.
    while ((count = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(descriptor);
  return received;
}

std::string httpBody(const std::string& wire) {
  std::size_t end = wire.find("\r\n\r\n");
  // For example, "HTTP/1.1 200 OK\r\n\r\nhi" gives "hi"; a response with no blank line gives an
  // empty body.
  return end == std::string::npos ? "" : wire.substr(end + 4);
}
