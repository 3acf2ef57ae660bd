#include "src/links/ModbusThread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/Clock.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/control/Relay.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/TemperatureSensor.h"

const char* const ModbusThread::RTU_DEVICE = "/dev/ttyO2";
constexpr std::chrono::seconds ModbusThread::IDLE_TIMEOUT;
constexpr std::chrono::milliseconds ModbusThread::MAX_VALUE_AGE;

namespace {
const int RTU_BAUD = 9600;
const char* const TCP_PI_ANY_ADDRESS = "::0";
// TCP keep-alive on an accepted master: first probe after a minute of
// silence, then every 10 s, given up after 3 unanswered.
const int KEEPALIVE_IDLE_SECONDS = 60;
const int KEEPALIVE_INTERVAL_SECONDS = 10;
const int KEEPALIVE_PROBES = 3;

// Console lines built in memory and written with one call.
class ConsoleLines {
 public:
  ConsoleLines& add(const char* text) {
    text_.append(text);
    return *this;
  }
  ConsoleLines& add(const char* text, int number) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.append(text).append(digits, end);
    return *this;
  }
  void print() { std::fwrite(text_.data(), 1, text_.size(), stdout); }

 private:
  std::string text_;
};

void setSocketOption(int socket, int level, int name, int value) {
  if (::setsockopt(socket, level, name, &value, sizeof value) != 0) {
    std::perror("ModbusThread: setsockopt");
  }
}
}  // namespace

ModbusThread::ModbusThread() = default;

ModbusThread::~ModbusThread() {
  // The product never destroys its workers; a test that drove the steps
  // itself releases what they made.
  release();
}

void ModbusThread::release() {
  int listening = tcpSocketHandle_.exchange(-1);
  if (listening >= 0) {
    ::close(listening);
  }
  if (registerMap_ != nullptr) {
    modbus_mapping_free(registerMap_);
    registerMap_ = nullptr;
  }
  std::free(query_);
  query_ = nullptr;
  if (context_ != nullptr) {
    if (modbus_get_socket(context_) != -1) {
      modbus_close(context_);
    }
    modbus_free(context_);
    context_ = nullptr;
  }
}

void ModbusThread::setTcpEndpoint(const std::string& address, int port) {
  tcpAddress_ = address;
  tcpPort_ = port;
}

bool ModbusThread::isTcp() const {
  return serverType_ == ModbusSettings::MODBUS_TCP || serverType_ == ModbusSettings::MODBUS_TCP_PI;
}

void ModbusThread::onStartHandler() {
  std::cout << "ModbusThread started: " << std::endl;
  if (!createContext()) {
    return;
  }
  for (;;) {
    if (openConnection() == 0) {
      serveConnection();
    }
    closeConnection();
    sleep(static_cast<unsigned>(reconnectDelay_));
  }
}

void ModbusThread::onStopHandler() {
  std::cout << "ModbusThread stopped: " << std::endl;
  release();
}

bool ModbusThread::createContext() {
  std::size_t queryLength = MODBUS_TCP_MAX_ADU_LENGTH;
  if (serverType_ == ModbusSettings::MODBUS_TCP) {
    context_ = modbus_new_tcp(tcpAddress_.empty() ? nullptr : tcpAddress_.c_str(), tcpPort_);
  } else if (serverType_ == ModbusSettings::MODBUS_TCP_PI) {
    context_ = modbus_new_tcp_pi(tcpAddress_.empty() ? TCP_PI_ANY_ADDRESS : tcpAddress_.c_str(),
                                 std::to_string(tcpPort_).c_str());
  } else {
    context_ = modbus_new_rtu(BlackLib::systemPath(RTU_DEVICE).c_str(), RTU_BAUD, 'N', 8, 1);
    if (context_ != nullptr) {
      modbus_set_slave(context_, SERVER_ID);
    }
    queryLength = MODBUS_RTU_MAX_ADU_LENGTH;
  }
  if (context_ == nullptr) {
    std::cerr << "Unable to create the Modbus context: " << modbus_strerror(errno) << std::endl;
    return false;
  }
  query_ = static_cast<uint8_t*>(std::calloc(queryLength, 1));
  headerLength_ = modbus_get_header_length(context_);
  modbus_set_debug(context_, TRUE);
  registerMap_ = modbus_mapping_new_start_address(0, 0, 0, 0, REGISTER_START, REGISTER_COUNT, 0, 0);
  if (registerMap_ == nullptr || query_ == nullptr) {
    std::fprintf(stderr, "Failed to allocate the mapping: %s\n", modbus_strerror(errno));
    modbus_free(context_);
    context_ = nullptr;
    return false;
  }
  return true;
}

void ModbusThread::reportFailure(const std::string& message) {
  // Retried after every pause: one line for the whole outage, not one a
  // second.
  if (!failureReported_) {
    std::cerr << message << std::endl;
    failureReported_ = true;
  }
}

int ModbusThread::openConnection() {
  if (!failureReported_) {
    std::cout << "Open Modbus Connection" << std::endl;
  }
  if (isTcp()) {
    return openTcpConnection();
  }
  if (modbus_connect(context_) == -1) {
    reportFailure(std::string("Unable to connect ") + modbus_strerror(errno));
    return -1;
  }
  failureReported_ = false;
  return 0;
}

int ModbusThread::openTcpConnection() {
  bool plainTcp = serverType_ == ModbusSettings::MODBUS_TCP;
  if (tcpSocketHandle_ == -1) {
    if (plainTcp && !failureReported_) {
      std::cout << "listening" << std::endl;
    }
    int listening = plainTcp ? modbus_tcp_listen(context_, 1) : modbus_tcp_pi_listen(context_, 1);
    if (listening == -1) {
      reportFailure("Unable to listen for Modbus TCP on port " + std::to_string(tcpPort_) + ": " +
                    modbus_strerror(errno));
      return -1;
    }
    tcpSocketHandle_ = listening;
  }
  failureReported_ = false;
  if (plainTcp) {
    std::cout << "accepting" << std::endl;
  }
  // Waiting for a master is a wait on the clock, so that a simulated run's
  // time goes on meanwhile.
  int listening = tcpSocketHandle_;
  if (currentClock().waitForInput(listening, std::chrono::nanoseconds(-1)) != 1) {
    return -1;
  }
  int client = plainTcp ? modbus_tcp_accept(context_, &listening) : modbus_tcp_pi_accept(context_, &listening);
  tcpSocketHandle_ = listening;
  if (client == -1) {
    std::cerr << "Unable to accept a Modbus TCP connection: " << modbus_strerror(errno) << std::endl;
    return -1;
  }
  // Replies go out at once: without this a master that sends its next
  // request before acknowledging the last reply waits for the delayed
  // acknowledgement, up to 40 ms a reply.
  setSocketOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
  // A master that vanished without closing is found out even if the idle
  // time-out were longer than its silence.
  setSocketOption(client, SOL_SOCKET, SO_KEEPALIVE, 1);
  setSocketOption(client, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
  setSocketOption(client, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
  setSocketOption(client, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
  if (plainTcp) {
    std::cout << "accepted" << std::endl;
  }
  return 0;
}

void ModbusThread::serveConnection() {
  const int link = modbus_get_socket(context_);
  // RTU has no slot to free: the serial line waits for its master as long
  // as it takes.
  const std::chrono::nanoseconds idleTimeout = isTcp() ? std::chrono::nanoseconds(IDLE_TIMEOUT)
                                                       : std::chrono::nanoseconds(-1);
  for (;;) {
    int ready = currentClock().waitForInput(link, idleTimeout);
    if (ready == 0) {
      std::cout << "Modbus master silent for " << IDLE_TIMEOUT.count() << " s: closing its connection" << std::endl;
      return;
    }
    if (ready < 0) {
      return;
    }
    int rc = modbus_receive(context_, query_);
    if (rc == 0) {
      // A frame for another slave: nothing to answer.
      continue;
    }
    if (rc == -1) {
      if (errno == EMBBADCRC) {
        // A damaged frame is not answered; the master repeats it.
        std::cout << "Skipping a Modbus frame with a bad CRC" << std::endl;
        continue;
      }
      return;
    }
    requestCount_.fetch_add(1, std::memory_order_relaxed);
    int functionCode = query_[headerLength_];
    if (functionCode >= 0x80) {
      // No request has one: the codes with the high bit set mark exception
      // replies, and the library would answer with a code that reads as a
      // plain reply to another function.
      std::printf("Ignoring a Modbus request with function 0x%x\n", static_cast<unsigned>(functionCode));
      std::fflush(stdout);
      continue;
    }
    if (functionCode != MODBUS_FC_READ_HOLDING_REGISTERS) {
      std::printf("Expecting read holding registers, got 0x%x\n", static_cast<unsigned>(functionCode));
      std::fflush(stdout);
      modbus_reply_exception(context_, query_, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
      continue;
    }
    int start = (query_[headerLength_ + 1] << 8) | query_[headerLength_ + 2];
    int count = (query_[headerLength_ + 3] << 8) | query_[headerLength_ + 4];
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
      // Answered here: libmodbus would first sleep its response time-out and
      // then drop every request the master has sent meanwhile.
      modbus_reply_exception(context_, query_, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      continue;
    }
    fillRegisters(start, count);
    // libmodbus answers a range outside the map with exception 2.
    if (modbus_reply(context_, query_, rc, registerMap_) == -1) {
      return;
    }
  }
}

int ModbusThread::closeConnection() {
  if (!failureReported_) {
    std::cout << "Close Modbus Connection" << std::endl;
  }
  if (context_ != nullptr && modbus_get_socket(context_) != -1) {
    modbus_close(context_);
  }
  return 0;
}

int ModbusThread::getListeningPort() const {
  int listening = tcpSocketHandle_;
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  if (listening < 0 || ::getsockname(listening, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

float ModbusThread::readQuantity(int quantity) {
  if (quantity <= Zephyrix::T7) {
    return application->getTemperatureSensor(quantity)->getValue();
  }
  switch (quantity) {
    case 7:
      return application->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR)->getValue();
    case 8:
      return application->getPressureSensor()->getValue();
    case 9:
      return application->getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR)->getValue();
    case 10:
      return application->getEnergy()->getTodayEnergy();
    default:
      return application->getRelay(quantity - DECIMAL_QUANTITY_COUNT)->isClosed() ? 1.0f : 0.0f;
  }
}

namespace {
// The quantity behind a register of the map: two registers for each decimal
// quantity, then one for each relay.
int quantityOf(int offset, int decimalQuantities) {
  return offset < 2 * decimalQuantities ? offset / 2 : decimalQuantities + offset - 2 * decimalQuantities;
}
}  // namespace

int16_t ModbusThread::registerOf(uint16_t address, float quantityValue) {
  int offset = address - REGISTER_START;
  if (offset >= 2 * DECIMAL_QUANTITY_COUNT) {
    return static_cast<int16_t>(quantityValue);
  }
  return offset % 2 == 0 ? getIntegerPartRegister(quantityValue) : getDecimalPartRegister(quantityValue);
}

int16_t ModbusThread::getRegisterData(uint16_t address) {
  if (address < REGISTER_START || address >= REGISTER_START + REGISTER_COUNT) {
    return -1;
  }
  return registerOf(address, readQuantity(quantityOf(address - REGISTER_START, DECIMAL_QUANTITY_COUNT)));
}

void ModbusThread::readValuesIfOld() {
  // On the controller's clock, so a simulated run ages the values with its
  // own time.
  struct timespec now = currentClock().now();
  auto nowPoint = std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                                        std::chrono::nanoseconds(now.tv_nsec));
  // A clock set back makes the reading old at once.
  if (valuesRead_ && nowPoint >= valuesReadAt_ && nowPoint - valuesReadAt_ < MAX_VALUE_AGE) {
    return;
  }
  for (int quantity = 0; quantity < QUANTITY_COUNT; ++quantity) {
    values_[quantity] = readQuantity(quantity);
  }
  valuesRead_ = true;
  valuesReadAt_ = nowPoint;
}

void ModbusThread::fillRegisters(int start, int count) {
  // The request's lines go out in one write: a master polling in a loop
  // makes hundreds of them a second.
  ConsoleLines lines;
  lines.add("Requested start register = ", start).add("\n");
  lines.add("Requested number of registers = ", count).add("\n");
  int first = std::max(start, static_cast<int>(REGISTER_START));
  int last = std::min(start + count - 1, REGISTER_START + REGISTER_COUNT - 1);
  if (first <= last) {
    readValuesIfOld();
  }
  for (int address = first; address <= last; ++address) {
    float value = values_[quantityOf(address - REGISTER_START, DECIMAL_QUANTITY_COUNT)];
    int16_t registerValue = registerOf(static_cast<uint16_t>(address), value);
    registerMap_->tab_registers[address - REGISTER_START] = static_cast<uint16_t>(registerValue);
    lines.add("filling [", address).add("]=", registerValue).add("\n");
  }
  lines.print();
}

int16_t ModbusThread::getIntegerPartRegister(float value) {
  if (!std::isfinite(value)) {
    return 0;
  }
  double whole = std::fmod(std::trunc(static_cast<double>(value)), 65536.0);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(whole)));
}

int16_t ModbusThread::getDecimalPartRegister(float value) {
  if (!std::isfinite(value)) {
    return 0;
  }
  double magnitude = std::fabs(static_cast<double>(value));
  return static_cast<int16_t>((magnitude - std::floor(magnitude)) * 100.0);
}
