#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A TCP socket bound to 127.0.0.1 on a free port; the port goes to *port.
int boundLoopbackSocket(int* port) {
  // The address is zero-initialised, so port 0 lets the kernel pick a free port, and getsockname
  // reads back the one it chose.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LocalHttpServer::LocalHttpServer(Mode mode) : mode_(mode) {
  listener_ = boundLoopbackSocket(&port_);
  if (::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen on a loopback socket");
  }
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  stopping_.store(true);
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listener_);
}

// The port stays reserved only while the socket is open; once it is closed nothing listens there,
// so connections to the URL are refused.
std::string LocalHttpServer::closedPortUrl() {
  int port = 0;
  int fd = boundLoopbackSocket(&port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void LocalHttpServer::serve() {
  while (!stopping_.load()) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for the loop to see stopping_.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    accepted_.fetch_add(1);
    if (mode_ == Mode::SILENT) {
      held_.push_back(connection);
      continue;
    }
    std::string request;
    char buffer[512];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ssize_t written = ::write(connection, answer.data(), answer.size());
    (void)written;
    ::close(connection);
  }
}
