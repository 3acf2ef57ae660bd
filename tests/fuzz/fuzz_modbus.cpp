// Modbus TCP requests, from a master on loopback to the controller's server:
// every reply is one whole frame, a read of holding registers answers the
// values the registers stand for or the exception its range calls for, any
// other function is refused, and the server keeps serving the next master
// whatever the last one sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Clock.h"
#include "src/links/ModbusThread.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The server's own steps, on a thread of its own, one master after another.
struct Server {
  Server() {
    Fuzz::application();
    server.setServerType(ModbusSettings::MODBUS_TCP);
    server.setTcpEndpoint("127.0.0.1", 0);
    if (!server.createContext()) Fuzz::fail(__FILE__, __LINE__, "no Modbus context");
    std::thread([this] {
      for (;;) {
        if (server.openConnection() == 0) server.serveConnection();
        server.closeConnection();
      }
    }).detach();
    while (server.getListeningPort() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ModbusThread server;
};

// The system calls of the master's side, tried again when a signal cut them
// short: libFuzzer's time-out alarm goes off every few seconds.
template <typename Call>
auto restarting(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Sends the bytes as one master, then everything the server answers until
// it closes the connection.
Bytes exchange(const Bytes& request) {
  static Server* const server = new Server();
  int link = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server->server.getListeningPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on by itself; its outcome comes later.
    FUZZ_CHECK(errno == EINTR, std::string("cannot connect: ") + std::strerror(errno));
    pollfd writable{link, POLLOUT, 0};
    restarting([&] { return ::poll(&writable, 1, 20000); });
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(link, SOL_SOCKET, SO_ERROR, &error, &length);
    FUZZ_CHECK(error == 0, std::string("cannot connect: ") + std::strerror(error));
  }
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t count = restarting([&] { return ::send(link, request.data() + sent, request.size() - sent, MSG_NOSIGNAL); });
    if (count <= 0) break;  // the server may close on a broken frame
    sent += static_cast<std::size_t>(count);
  }
  ::shutdown(link, SHUT_WR);
  Bytes reply;
  for (;;) {
    pollfd ready{link, POLLIN, 0};
    FUZZ_CHECK(restarting([&] { return ::poll(&ready, 1, 20000); }) == 1, "the server stopped answering");
    uint8_t chunk[4096];
    ssize_t count = restarting([&] { return ::recv(link, chunk, sizeof chunk, 0); });
    if (count <= 0) break;
    reply.insert(reply.end(), chunk, chunk + count);
  }
  ::close(link);
  return reply;
}

unsigned word(const Bytes& bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// The reply stream cut into frames by their headers; each must be whole.
std::vector<Bytes> frames(const Bytes& reply) {
  std::vector<Bytes> cut;
  for (std::size_t at = 0; at < reply.size();) {
    FUZZ_CHECK(reply.size() - at >= 8, "a reply shorter than a header");
    FUZZ_CHECK(word(reply, at + 2) == 0, "a reply of another protocol");
    std::size_t length = word(reply, at + 4);
    FUZZ_CHECK(length >= 2 && at + 6 + length <= reply.size(), "a reply cut short");
    cut.emplace_back(reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + 6 + length));
    at += 6 + length;
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Input input(data, size);
  const bool wellFormed = input.byte() & 1;
  if (!wellFormed) {
    const std::string raw = input.rest();
    for (const Bytes& frame : frames(exchange(Bytes(raw.begin(), raw.end())))) {
      const uint8_t function = frame[7];
      // Only reads of holding registers are answered with data.
      if (function & 0x80) {
        FUZZ_CHECK(frame.size() == 9 && frame[8] >= 1 && frame[8] <= 4, "a malformed exception");
      } else {
        FUZZ_CHECK(function == 0x03 && frame.size() >= 9 && frame.size() == 9u + frame[8] && frame[8] % 2 == 0,
                   "a malformed reply to function " + std::to_string(function));
      }
    }
    return 0;
  }

  // Reads of holding registers, start and count from the input.
  struct Read {
    unsigned start, count;
  };
  std::vector<Read> reads;
  Bytes request;
  while (!input.empty() && reads.size() < 32) {
    Read read;
    read.start = input.byte() << 8;
    read.start |= input.byte();
    read.count = input.byte();
    const uint16_t transaction = static_cast<uint16_t>(reads.size());
    const uint8_t adu[] = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0, 0, 6,
                           ModbusThread::SERVER_ID, 0x03,
                           static_cast<uint8_t>(read.start >> 8), static_cast<uint8_t>(read.start), 0,
                           static_cast<uint8_t>(read.count)};
    request.insert(request.end(), adu, adu + sizeof adu);
    reads.push_back(read);
  }
  const std::vector<Bytes> replies = frames(exchange(request));
  FUZZ_CHECK(replies.size() == reads.size(), "not one reply per request");
  static ModbusThread* const values = new ModbusThread();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Bytes& frame = replies[i];
    const Read& read = reads[i];
    FUZZ_CHECK(word(frame, 0) == i, "replies out of order");
    const bool inMap = read.start >= ModbusThread::REGISTER_START &&
                       read.start + read.count <= ModbusThread::REGISTER_START + ModbusThread::REGISTER_COUNT;
    if (read.count < 1 || read.count > 125) {
      FUZZ_CHECK(frame[7] == 0x83 && frame[8] == 3, "a count of " + std::to_string(read.count) + " not refused");
    } else if (!inMap) {
      FUZZ_CHECK(frame[7] == 0x83 && frame[8] == 2, "registers outside the map not refused");
    } else {
      FUZZ_CHECK(frame[7] == 0x03 && frame[8] == 2 * read.count && frame.size() == 9u + frame[8],
                 "a read of " + std::to_string(read.count) + " registers answered wrongly");
      for (unsigned r = 0; r < read.count; ++r) {
        const uint16_t expected = static_cast<uint16_t>(values->getRegisterData(static_cast<uint16_t>(read.start + r)));
        FUZZ_CHECK(word(frame, 9 + 2 * r) == expected, "register " + std::to_string(read.start + r));
      }
    }
  }
  return 0;
}
