#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "records/RecordsFixture.h"
#include "src/control/OperationThread.h"
#include "src/control/Relay.h"
#include "src/links/ModbusThread.h"
#include "src/sensors/SensorThread.h"
#include "src/sensors/TemperatureSensor.h"

namespace {

using Z = Zephyrix;

// The server's own steps on a thread of their own: open, serve, close.
// stop() ends the serving with a stop request and then wakes it: by a
// connection (TCP) or by the given waker (RTU: hanging up the line).
class ServerRun {
 public:
  explicit ServerRun(ModbusSettings::ModbusCommunication type, const std::string& address = "127.0.0.1",
                     std::function<void()> waker = nullptr)
      : address_(address), waker_(std::move(waker)) {
    server_.setServerType(type);
    server_.setTcpEndpoint(address, 0);
    created_ = server_.createContext();
    if (!created_) return;
    runner_ = std::thread([this] {
      if (server_.openConnection() == 0) {
        server_.serveConnection();
      }
      server_.closeConnection();
      currentClock().threadFinished();
    });
  }
  ~ServerRun() { stop(); }
  void stop() {
    if (!runner_.joinable()) return;
    server_.requestStop();
    if (waker_) {
      waker_();
    } else {
      modbus_t* waker = address_.find(':') == std::string::npos
                            ? modbus_new_tcp(address_.c_str(), port())
                            : modbus_new_tcp_pi(address_.c_str(), std::to_string(port()).c_str());
      modbus_connect(waker);
      modbus_close(waker);
      modbus_free(waker);
    }
    runner_.join();
  }
  void join() {
    if (runner_.joinable()) runner_.join();
  }
  bool created() const { return created_; }
  // Waits (a few seconds at most) for the listening socket.
  int port() {
    for (int tries = 0; tries < 5000 && server_.getListeningPort() < 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_.getListeningPort();
  }
  // Waits (a few seconds at most) until this many masters are connected.
  int waitForMasters(int count) {
    for (int tries = 0; tries < 5000 && server_.getMasterCount() != count; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_.getMasterCount();
  }
  ModbusThread& server() { return server_; }

 private:
  ModbusThread server_;
  std::string address_;
  std::function<void()> waker_;
  bool created_ = false;
  std::thread runner_;
};

// A libmodbus master on loopback.
class Master {
 public:
  explicit Master(int port) : context_(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_response_timeout(context_, 5, 0);
    connected_ = modbus_connect(context_) == 0;
  }
  ~Master() {
    modbus_close(context_);
    modbus_free(context_);
  }
  bool connected() const { return connected_; }
  // The registers read, or an empty vector with errno from libmodbus.
  std::vector<int16_t> read(int address, int count) {
    std::vector<uint16_t> raw(static_cast<std::size_t>(std::max(count, 1)));
    if (modbus_read_registers(context_, address, count, raw.data()) != count) return {};
    return std::vector<int16_t>(raw.begin(), raw.begin() + count);
  }
  int readInputRegisters(int address, int count) {
    std::vector<uint16_t> raw(static_cast<std::size_t>(count));
    return modbus_read_input_registers(context_, address, count, raw.data());
  }
  modbus_t* context() { return context_; }

 private:
  modbus_t* context_;
  bool connected_ = false;
};

class ModbusThreadTest : public RecordsFixture {
 protected:
  ModbusThreadTest() { physical_.setTemperatureInF(Z::T1, -3.75); }

  // The two registers a decimal quantity read now by the application gives.
  static std::vector<int16_t> split(float value) {
    return {ModbusThread::getIntegerPartRegister(value), ModbusThread::getDecimalPartRegister(value)};
  }
  static float temperature(int sensor) { return application->getTemperatureSensor(sensor)->getValue(); }
};

uint16_t crc16(const std::vector<uint8_t>& frame) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : frame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> rtuFrame(std::vector<uint8_t> body) {
  uint16_t crc = crc16(body);
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

// Reads up to `count` bytes, waiting at most `timeout` for each.
std::vector<uint8_t> readBytes(int fd, std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    struct pollfd watched {fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) break;
    uint8_t buffer[256];
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

}  // namespace

TEST(ModbusRegisterSplit, IntegerPartAndHundredths) {
  struct Case {
    float value;
    int16_t integerPart;
    int16_t hundredths;
  } cases[] = {
      {-3.75f, -3, 75}, {72.456f, 72, 45}, {12.5f, 12, 50}, {0.0f, 0, 0}, {-0.5f, 0, 50},
      // Beyond 16 bits the integer part wraps as the register's pattern.
      {40000.25f, -25536, 25}, {-32769.0f, 32767, 0}, {NAN, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.integerPart, ModbusThread::getIntegerPartRegister(c.value)) << c.value;
    EXPECT_EQ(c.hundredths, ModbusThread::getDecimalPartRegister(c.value)) << c.value;
  }
}

TEST(ModbusRtuFrames, FrameLengthToldByTheCrc) {
  const std::vector<uint8_t> request = rtuFrame({0x01, 0x03, 0x75, 0x31, 0x00, 0x19});
  const std::vector<uint8_t> broadcast = rtuFrame({0x00, 0x06, 0x75, 0x31, 0x00, 0x07});
  const std::vector<uint8_t> shortest = rtuFrame({0x02, 0x07});
  std::vector<uint8_t> damaged = request;
  damaged[3] ^= 0x10;
  auto join = [](std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::size_t length;
  } cases[] = {
      {"one frame", request, 8},
      {"the shortest frame", shortest, 4},
      {"two frames back to back", join(broadcast, request), 8},
      {"a frame and a stray byte", join(request, {0x55}), 8},
      {"a damaged frame", damaged, 0},
      {"a damaged frame before a good one", join(damaged, request), 0},
      {"a stray byte", {0x55}, 0},
      {"three bytes", {0x01, 0x03, 0x75}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.length, ModbusThread::rtuFrameLength(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

TEST_F(ModbusThreadTest, MasterReadsTheMapAndGetsTheLibraryExceptions) {
  physical_.setTemperatureInF(Z::T2, 72.456);
  app_->getRelay(Z::RELAY1)->close();
  app_->getRelay(Z::RELAY3)->close();
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  {
    Master master(run.port());
    ASSERT_TRUE(master.connected());

    std::vector<int16_t> map = master.read(ModbusThread::REGISTER_START, 25);
    ASSERT_EQ(25u, map.size());
    for (int sensor = Z::T1; sensor <= Z::T7; ++sensor) {
      EXPECT_EQ(split(temperature(sensor)), std::vector<int16_t>(map.begin() + 2 * sensor, map.begin() + 2 * sensor + 2))
          << "T" << sensor + 1;
    }
    EXPECT_EQ(-3, map[0]);
    EXPECT_EQ(72, map[2]);
    EXPECT_EQ((std::vector<int16_t>{1, 0, 1}), std::vector<int16_t>(map.end() - 3, map.end()));
    EXPECT_EQ((std::vector<int16_t>{1, 0, 1}), master.read(30023, 3));
    for (uint16_t address : {30001, 30003, 30023, 30025}) {
      EXPECT_EQ(map[address - 30001], run.server().getRegisterData(address)) << address;
    }
    EXPECT_EQ(-1, run.server().getRegisterData(30026));
    EXPECT_EQ(-1, run.server().getRegisterData(30000));

    // Past the end of the map, before its start, no register at all: the
    // library refuses; the connection serves on.
    struct Refused {
      int address;
      int count;
      int error;
    } refused[] = {{30020, 10, EMBXILADD}, {30000, 2, EMBXILADD}, {30001, 0, EMBXILVAL}};
    for (const Refused& r : refused) {
      EXPECT_TRUE(master.read(r.address, r.count).empty());
      EXPECT_EQ(r.error, errno) << r.address << " x" << r.count;
    }
    EXPECT_EQ(-1, master.readInputRegisters(30001, 1));
    EXPECT_EQ(EMBXILFUN, errno);
    EXPECT_EQ(25u, master.read(30001, 25).size());
  }
  EXPECT_EQ(0, run.waitForMasters(0));
}

// A master may send its next requests before the answer to the last: a
// request refused for its count does not cost the ones behind it, and one
// with an exception reply's function code gets no answer (the library's
// would read as a plain reply to function 0x7f).
TEST_F(ModbusThreadTest, RequestsBehindARefusedOneAreAnswered) {
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  {
    Master master(run.port());
    ASSERT_TRUE(master.connected());
    int link = modbus_get_socket(master.context());
    const uint8_t requests[] = {0, 1, 0, 0, 0, 6, 1, 3, 0x75, 0x31, 0, 0,     // no register
                                0, 2, 0, 0, 0, 6, 1, 3, 0x75, 0x31, 0, 200,   // over the limit
                                0, 4, 0, 0, 0, 2, 1, 0xff,                    // no such function
                                0, 3, 0, 0, 0, 6, 1, 3, 0x75, 0x47, 0, 1};    // relay 1
    ASSERT_EQ(static_cast<ssize_t>(sizeof requests), ::send(link, requests, sizeof requests, MSG_NOSIGNAL));
    std::vector<uint8_t> replies = readBytes(link, 9 + 9 + 11, std::chrono::milliseconds(5000));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 0, 0, 3, 1, 0x83, 3, 0, 2, 0, 0, 0, 3, 1, 0x83, 3,
                                    0, 3, 0, 0, 0, 5, 1, 3, 2, 0, 0}),
              replies);
  }
  EXPECT_EQ(0, run.waitForMasters(0));
}

TEST_F(ModbusThreadTest, EachDecimalValueIsOneReadingWhileItChangesAndTheWorkersRun) {
  // T1 flips between two temperatures whose integer parts and hundredths
  // both differ: a pair taken from two readings would mix them.
  physical_.setTemperatureInF(Z::T1, 70.9);
  std::vector<int16_t> low = split(temperature(Z::T1));
  physical_.setTemperatureInF(Z::T1, 75.2);
  std::vector<int16_t> high = split(temperature(Z::T1));
  ASSERT_NE(low[0], high[0]);
  ASSERT_NE(low[1], high[1]);

  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (bool warm = false; !done.load(); warm = !warm) {
      physical_.setTemperatureInF(Z::T1, warm ? 75.2 : 70.9);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The sampling and operation passes run meanwhile, as their threads do.
  OperationThread operation;
  SensorThread sampling;
  std::thread workers([&] {
    while (!done.load()) {
      sampling.sampleInputs();
      operation.runOnePass();
      app_->getRelay(Z::RELAY2)->close();
      app_->getRelay(Z::RELAY2)->open();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int torn = 0;
  std::set<std::vector<int16_t>> seen;
  {
    Master master(run.port());
    ASSERT_TRUE(master.connected());
    for (int i = 0; i < 50; ++i) {
      // Each read older than a second is read afresh.
      clock_.advance(ModbusThread::MAX_VALUE_AGE);
      std::vector<int16_t> pair = master.read(30001, 2);
      ASSERT_EQ(2u, pair.size());
      if (pair != low && pair != high) ++torn;
      seen.insert(pair);
    }
  }
  done.store(true);
  flipper.join();
  workers.join();
  EXPECT_EQ(0, torn);
  EXPECT_EQ(2u, seen.size()) << "the reads did not follow the changes";
}

TEST_F(ModbusThreadTest, ValuesAreReadAfreshOnceASecondAtMost) {
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  Master master(run.port());
  ASSERT_TRUE(master.connected());
  physical_.setTemperatureInF(Z::T2, 70.9);
  std::vector<int16_t> before = master.read(30003, 2);
  ASSERT_EQ(split(temperature(Z::T2)), before);
  physical_.setTemperatureInF(Z::T2, 75.2);
  clock_.advance(ModbusThread::MAX_VALUE_AGE - std::chrono::milliseconds(1));
  EXPECT_EQ(before, master.read(30003, 2));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(split(temperature(Z::T2)), master.read(30003, 2));
}

TEST_F(ModbusThreadTest, SilentMasterIsDroppedAfterItsIdleTimeOnTheClock) {
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  int port = run.port();
  Master silent(port);
  ASSERT_TRUE(silent.connected());
  ASSERT_EQ(25u, silent.read(30001, 25).size());
  Master busy(port);
  ASSERT_TRUE(busy.connected());
  clock_.advance(ModbusThread::IDLE_TIMEOUT / 2);
  ASSERT_EQ(25u, busy.read(30001, 25).size());
  clock_.advance(ModbusThread::IDLE_TIMEOUT / 2 - std::chrono::seconds(1));
  EXPECT_EQ(2, run.server().getMasterCount());
  clock_.advance(std::chrono::seconds(1));
  // The server closes its end: the master reads the end of the stream. The
  // master heard half an idle time ago stays.
  std::vector<uint8_t> rest = readBytes(modbus_get_socket(silent.context()), 1, std::chrono::milliseconds(5000));
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(1, run.waitForMasters(1));
  EXPECT_EQ(25u, busy.read(30001, 25).size());
}

TEST_F(ModbusThreadTest, FourMastersServedAtOnceAndAFifthRefusedAtOnce) {
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  int port = run.port();
  std::vector<std::unique_ptr<Master>> masters;
  for (int i = 0; i < ModbusThread::MAX_TCP_MASTERS; ++i) {
    masters.push_back(std::make_unique<Master>(port));
    ASSERT_TRUE(masters.back()->connected());
  }
  // Requests of all four in turns, each while the others stay connected.
  for (int round = 0; round < 3; ++round) {
    for (auto& master : masters) {
      EXPECT_EQ(3u, master->read(30023, 3).size());
    }
  }
  EXPECT_EQ(ModbusThread::MAX_TCP_MASTERS, run.waitForMasters(ModbusThread::MAX_TCP_MASTERS));

  // The fifth is accepted and closed at once, not left in the backlog: its
  // stream ends without the clock moving, long before any idle time-out.
  Master fifth(port);
  ASSERT_TRUE(fifth.connected());
  EXPECT_TRUE(readBytes(modbus_get_socket(fifth.context()), 1, std::chrono::milliseconds(5000)).empty());
  EXPECT_TRUE(fifth.read(30001, 1).empty());

  // A master that leaves frees its slot for the next.
  masters.front().reset();
  ASSERT_EQ(ModbusThread::MAX_TCP_MASTERS - 1, run.waitForMasters(ModbusThread::MAX_TCP_MASTERS - 1));
  Master next(port);
  ASSERT_TRUE(next.connected());
  EXPECT_EQ(25u, next.read(30001, 25).size());
}

TEST_F(ModbusThreadTest, TcpMasterSendingGarbageOrHalfARequestHoldsNobody) {
  ServerRun run(ModbusSettings::MODBUS_TCP);
  ASSERT_TRUE(run.created());
  int port = run.port();
  Master good(port);
  ASSERT_TRUE(good.connected());
  struct Hostile {
    const char* what;
    std::vector<uint8_t> bytes;
    bool closed;  // the server closes the connection at once
  } hostile[] = {
      {"half a header", {0x00, 0x01, 0x00}, false},
      {"half a request", {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x75}, false},
      {"not Modbus", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, true},
      {"a length beyond the longest frame", {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x03}, true},
      {"a length of nothing", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}, true},
  };
  for (const Hostile& h : hostile) {
    Master sender(port);
    ASSERT_TRUE(sender.connected()) << h.what;
    int socket = modbus_get_socket(sender.context());
    ASSERT_EQ(static_cast<ssize_t>(h.bytes.size()), ::send(socket, h.bytes.data(), h.bytes.size(), MSG_NOSIGNAL));
    // The other master is answered meanwhile.
    EXPECT_EQ(25u, good.read(30001, 25).size()) << h.what;
    if (h.closed) {
      EXPECT_TRUE(readBytes(socket, 1, std::chrono::milliseconds(5000)).empty()) << h.what;
    }
    ::shutdown(socket, SHUT_RDWR);
    EXPECT_EQ(1, run.waitForMasters(1)) << h.what;
  }
  // A request cut in pieces is answered once it is whole; two in one
  // segment are both answered.
  Master pieces(port);
  ASSERT_TRUE(pieces.connected());
  int socket = modbus_get_socket(pieces.context());
  const std::vector<uint8_t> request = {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x75, 0x47, 0x00, 0x03};
  ASSERT_EQ(5, ::send(socket, request.data(), 5, MSG_NOSIGNAL));
  EXPECT_EQ(25u, good.read(30001, 25).size());
  ASSERT_EQ(7, ::send(socket, request.data() + 5, 7, MSG_NOSIGNAL));
  std::vector<uint8_t> reply = readBytes(socket, 15, std::chrono::milliseconds(5000));
  ASSERT_EQ(15u, reply.size());
  EXPECT_EQ(0x07, reply[1]);
  EXPECT_EQ(6, reply[8]);
  std::vector<uint8_t> twice = request;
  twice.insert(twice.end(), request.begin(), request.end());
  ASSERT_EQ(24, ::send(socket, twice.data(), twice.size(), MSG_NOSIGNAL));
  EXPECT_EQ(30u, readBytes(socket, 30, std::chrono::milliseconds(5000)).size());
}

// A pseudo-terminal as the board's RS-485 line: the server opens the
// device end through the sandbox's /dev/ttyO2; the test is the bus.
class RtuLine {
 public:
  explicit RtuLine(const std::string& boardPort) {
    char deviceName[128];
    opened_ = ::openpty(&bus_, &device_, deviceName, nullptr, nullptr) == 0;
    if (!opened_) return;
    struct termios raw {};
    ::tcgetattr(bus_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(bus_, TCSANOW, &raw);
    std::filesystem::create_directories(std::filesystem::path(boardPort).parent_path());
    std::filesystem::create_symlink(deviceName, boardPort);
  }
  ~RtuLine() { hangUp(); }
  // Ends the server's serving: its port fails.
  void hangUp() {
    if (!opened_) return;
    ::close(bus_);
    ::close(device_);
    opened_ = false;
  }
  bool opened() const { return opened_; }
  int bus() const { return bus_; }
  bool send(const std::vector<uint8_t>& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t written = ::write(bus_, bytes.data() + sent, bytes.size() - sent);
      if (written <= 0) return false;
      sent += static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  int bus_ = -1;
  int device_ = -1;
  bool opened_ = false;
};

TEST_F(ModbusThreadTest, RtuSkipsAFrameWithABadCrcAndAnswersTheNext) {
  RtuLine line(file(ModbusThread::RTU_DEVICE));
  ASSERT_TRUE(line.opened());
  ServerRun run(ModbusSettings::MODBUS_RTU, "", [&line] { line.hangUp(); });
  ASSERT_TRUE(run.created());
  std::vector<uint8_t> request = rtuFrame({ModbusThread::SERVER_ID, 0x03, 0x75, 0x31, 0x00, 0x19});
  std::vector<uint8_t> damaged = request;
  damaged.back() ^= 0x5A;
  // A request to another slave on the bus and that slave's answer.
  std::vector<uint8_t> otherSlave = rtuFrame({0x07, 0x03, 0x75, 0x31, 0x00, 0x01});
  std::vector<uint8_t> otherAnswer = rtuFrame({0x07, 0x03, 0x02, 0x12, 0x34});
  std::vector<uint8_t> sent;
  for (const auto& frame : {damaged, otherSlave, otherAnswer, request}) {
    sent.insert(sent.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(line.send(sent));

  // Only the good frame for this slave is answered: 25 registers and a CRC.
  std::vector<uint8_t> reply = readBytes(line.bus(), 3 + 50 + 2, std::chrono::milliseconds(5000));
  ASSERT_EQ(55u, reply.size());
  EXPECT_EQ(0x01, reply[0]);
  EXPECT_EQ(0x03, reply[1]);
  EXPECT_EQ(50, reply[2]);
  EXPECT_EQ(rtuFrame(std::vector<uint8_t>(reply.begin(), reply.end() - 2)), reply);
  EXPECT_EQ(split(temperature(Z::T1))[0], static_cast<int16_t>((reply[3] << 8) | reply[4]));
  EXPECT_TRUE(readBytes(line.bus(), 1, std::chrono::milliseconds(100)).empty());
}

TEST_F(ModbusThreadTest, RtuAnswersAfterAFloodOfRandomBytes) {
  RtuLine line(file(ModbusThread::RTU_DEVICE));
  ASSERT_TRUE(line.opened());
  ServerRun run(ModbusSettings::MODBUS_RTU, "", [&line] { line.hangUp(); });
  ASSERT_TRUE(run.created());
  // Bursts of every length up to beyond the longest frame, some starting
  // with this slave's address and a read's function code.
  std::mt19937 random(23);
  for (int burst = 0; burst < 60; ++burst) {
    std::vector<uint8_t> bytes(1 + random() % 700);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    if (burst % 3 == 0) {
      bytes[0] = ModbusThread::SERVER_ID;
      if (bytes.size() > 1) bytes[1] = 0x03;
    }
    ASSERT_TRUE(line.send(bytes));
  }
  // The master repeats a request that went unanswered (one the flood ran
  // into); the server, past the flood, answers it.
  const std::vector<uint8_t> request = rtuFrame({ModbusThread::SERVER_ID, 0x03, 0x75, 0x47, 0x00, 0x03});
  std::vector<uint8_t> reply;
  for (int attempt = 0; attempt < 5 && reply.size() < 11; ++attempt) {
    ::tcflush(line.bus(), TCIFLUSH);
    ASSERT_TRUE(line.send(request));
    reply = readBytes(line.bus(), 11, std::chrono::milliseconds(2000));
  }
  ASSERT_EQ(11u, reply.size());
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x03, 0x06}), std::vector<uint8_t>(reply.begin(), reply.begin() + 3));
  EXPECT_EQ(rtuFrame(std::vector<uint8_t>(reply.begin(), reply.end() - 2)), reply);
}

TEST_F(ModbusThreadTest, TcpOverIpv6ServesTheSameMap) {
  app_->getRelay(Z::RELAY2)->close();
  ServerRun run(ModbusSettings::MODBUS_TCP_PI, "::1");
  ASSERT_TRUE(run.created());
  int port = run.port();
  if (port < 0) {
    run.join();
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  modbus_t* master = modbus_new_tcp_pi("::1", std::to_string(port).c_str());
  modbus_set_response_timeout(master, 5, 0);
  ASSERT_EQ(0, modbus_connect(master));
  uint16_t relays[3] = {};
  EXPECT_EQ(3, modbus_read_registers(master, 30023, 3, relays));
  EXPECT_EQ(0, relays[0]);
  EXPECT_EQ(1, relays[1]);
  modbus_close(master);
  modbus_free(master);
}
