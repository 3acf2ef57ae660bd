// The master of the Modbus benchmark: reads 25 holding registers at 30001
// from servers on 127.0.0.1, one request at a time, and prints for each
// server the latency of a read's round trip (p50, p99) and the reads per
// second. With several servers the reads alternate between them in rounds
// of ROUND reads, so that each sees the same machine load.
// Usage: modbus-bench-master READS PORT...
// Output: one line "port=P reads=N p50_ms=X p99_ms=Y reads_per_s=Z" per
// server, in the order given; exit 1 on a failed read.
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
const int ROUND = 100;
const int WARM_UP = 20;  // reads per server before measuring

struct Server {
  int port = 0;
  modbus_t* context = nullptr;
  std::vector<double> milliseconds;
  double seconds = 0.0;
};

bool readOnce(Server& server) {
  uint16_t registers[25];
  if (modbus_read_registers(server.context, 30001, 25, registers) != 25) {
    std::fprintf(stderr, "modbus-bench-master: a read from port %d failed: %s\n", server.port, modbus_strerror(errno));
    return false;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int reads = std::atoi(argv[1]);
  std::vector<Server> servers(static_cast<std::size_t>(argc - 2));
  for (std::size_t i = 0; i < servers.size(); ++i) {
    Server& server = servers[i];
    server.port = std::atoi(argv[i + 2]);
    server.context = modbus_new_tcp("127.0.0.1", server.port);
    if (server.context == nullptr || reads <= 0 || modbus_connect(server.context) != 0) {
      std::fprintf(stderr, "modbus-bench-master: cannot connect to port %d\n", server.port);
      return 1;
    }
    modbus_set_response_timeout(server.context, 5, 0);
    for (int w = 0; w < WARM_UP; ++w) {
      if (!readOnce(server)) return 1;
    }
    server.milliseconds.reserve(static_cast<std::size_t>(reads));
  }
  for (int done = 0; done < reads; done += ROUND) {
    int round = std::min(ROUND, reads - done);
    for (Server& server : servers) {
      Clock::time_point roundBegin = Clock::now();
      for (int i = 0; i < round; ++i) {
        Clock::time_point sent = Clock::now();
        if (!readOnce(server)) return 1;
        server.milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      server.seconds += std::chrono::duration<double>(Clock::now() - roundBegin).count();
    }
  }
  for (Server& server : servers) {
    modbus_close(server.context);
    modbus_free(server.context);
    std::vector<double>& sorted = server.milliseconds;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) {
      return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
    };
    std::printf("port=%d reads=%d p50_ms=%.3f p99_ms=%.3f reads_per_s=%.0f\n", server.port, reads, percentile(0.50),
                percentile(0.99), reads / server.seconds);
  }
  return 0;
}
