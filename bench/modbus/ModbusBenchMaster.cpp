// The master of the Modbus benchmark: reads 25 holding registers at 30001
// from a server on 127.0.0.1 in a loop, one request at a time, and prints
// the latency of each read's round trip (p50, p99) and the reads per second.
// Usage: modbus-bench-master PORT READS
// Output: one line "reads=N p50_ms=X p99_ms=Y reads_per_s=Z", exit 1 on a
// failed read.
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int reads = std::atoi(argv[2]);
  modbus_t* context = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
  if (context == nullptr || reads <= 0 || modbus_connect(context) != 0) {
    std::fprintf(stderr, "modbus-bench-master: cannot connect\n");
    return 1;
  }
  modbus_set_response_timeout(context, 5, 0);
  uint16_t registers[25];
  // A few reads first: connection set-up and cold caches are not measured.
  const int warmUp = 20;
  std::vector<double> milliseconds;
  milliseconds.reserve(static_cast<std::size_t>(reads));
  using Clock = std::chrono::steady_clock;
  Clock::time_point begin = Clock::now();
  for (int i = -warmUp; i < reads; ++i) {
    if (i == 0) begin = Clock::now();
    Clock::time_point sent = Clock::now();
    if (modbus_read_registers(context, 30001, 25, registers) != 25) {
      std::fprintf(stderr, "modbus-bench-master: read %d failed: %s\n", i, modbus_strerror(errno));
      return 1;
    }
    if (i >= 0) milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  modbus_close(context);
  modbus_free(context);
  std::sort(milliseconds.begin(), milliseconds.end());
  auto percentile = [&](double p) {
    return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(p * milliseconds.size()))];
  };
  std::printf("reads=%d p50_ms=%.3f p99_ms=%.3f reads_per_s=%.0f\n", reads, percentile(0.50), percentile(0.99),
              reads / seconds);
  return 0;
}
