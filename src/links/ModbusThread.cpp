#include "src/links/ModbusThread.h"

#include <fcntl.h>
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
#include <cstring>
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
// Between two RTU frames the line is silent for 3.5 character times (11
// bits each); above 19,200 baud a fixed 1.75 ms.
const std::chrono::microseconds RTU_FRAME_SILENCE{RTU_BAUD > 19200 ? 1750 : 3500 * 11 * 1000 / RTU_BAUD};
// The request of the one function served: address and count.
const int READ_REQUEST_DATA_LENGTH = 4;
// The TCP frame header before the unit identifier: transaction, protocol
// and length, two bytes each.
const std::size_t MBAP_LENGTH = 6;
// Connections waiting to be accepted (and served or refused) at once.
const int TCP_BACKLOG = 8;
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

// The Modbus CRC, one byte further; it starts at 0xFFFF and, over a frame
// with its own CRC, ends at 0.
uint16_t addToCrc(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}
}  // namespace

ModbusThread::ModbusThread() = default;

ModbusThread::~ModbusThread() {
  // The product never destroys its workers; a test that drove the steps
  // itself releases what they made.
  release();
}

void ModbusThread::release() {
  closeConnection();
  if (registerMap_ != nullptr) {
    modbus_mapping_free(registerMap_);
    registerMap_ = nullptr;
  }
  std::free(query_);
  query_ = nullptr;
  if (context_ != nullptr) {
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
  modbus_set_debug(context_, debug_ ? TRUE : FALSE);
  registerMap_ = modbus_mapping_new_start_address(0, 0, 0, 0, REGISTER_START, REGISTER_COUNT, 0, 0);
  if (registerMap_ == nullptr || query_ == nullptr) {
    std::fprintf(stderr, "Failed to allocate the mapping: %s\n", modbus_strerror(errno));
    modbus_free(context_);
    context_ = nullptr;
    return false;
  }
  masters_.reserve(MAX_TCP_MASTERS);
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
    return openTcpServer();
  }
  if (modbus_connect(context_) == -1) {
    reportFailure(std::string("Unable to connect ") + modbus_strerror(errno));
    return -1;
  }
  failureReported_ = false;
  return 0;
}

int ModbusThread::openTcpServer() {
  bool plainTcp = serverType_ == ModbusSettings::MODBUS_TCP;
  if (plainTcp && !failureReported_) {
    std::cout << "listening" << std::endl;
  }
  int listening = plainTcp ? modbus_tcp_listen(context_, TCP_BACKLOG) : modbus_tcp_pi_listen(context_, TCP_BACKLOG);
  if (listening == -1) {
    reportFailure("Unable to listen for Modbus TCP on port " + std::to_string(tcpPort_) + ": " +
                  modbus_strerror(errno));
    return -1;
  }
  // Masters are accepted until none waits; the wait for them is the poll.
  int flags = ::fcntl(listening, F_GETFL);
  ::fcntl(listening, F_SETFL, flags | O_NONBLOCK);
  tcpSocketHandle_ = listening;
  failureReported_ = false;
  if (plainTcp) {
    std::cout << "accepting" << std::endl;
  }
  return 0;
}

void ModbusThread::serveConnection() {
  if (isTcp()) {
    serveTcp();
  } else {
    serveRtu();
  }
}

int ModbusThread::closeConnection() {
  if (!failureReported_) {
    std::cout << "Close Modbus Connection" << std::endl;
  }
  while (!masters_.empty()) {
    closeMaster(masters_.size() - 1, nullptr);
  }
  if (context_ != nullptr && modbus_get_socket(context_) != -1) {
    modbus_close(context_);
  }
  int listening = tcpSocketHandle_.exchange(-1);
  if (listening >= 0) {
    ::close(listening);
  }
  return 0;
}

std::chrono::nanoseconds ModbusThread::clockNow() const {
  struct timespec now = currentClock().now();
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool ModbusThread::answerRequest(uint8_t* request, int length, int functionDataLength) {
  requestCount_.fetch_add(1, std::memory_order_relaxed);
  int functionCode = request[headerLength_];
  if (functionCode >= 0x80) {
    // No request has one: the codes with the high bit set mark exception
    // replies, and the library would answer with a code that reads as a
    // plain reply to another function.
    std::printf("Ignoring a Modbus request with function 0x%x\n", static_cast<unsigned>(functionCode));
    std::fflush(stdout);
    return true;
  }
  if (functionCode != MODBUS_FC_READ_HOLDING_REGISTERS) {
    std::printf("Expecting read holding registers, got 0x%x\n", static_cast<unsigned>(functionCode));
    std::fflush(stdout);
    return modbus_reply_exception(context_, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION) != -1;
  }
  if (functionDataLength != READ_REQUEST_DATA_LENGTH) {
    return modbus_reply_exception(context_, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE) != -1;
  }
  int start = (request[headerLength_ + 1] << 8) | request[headerLength_ + 2];
  int count = (request[headerLength_ + 3] << 8) | request[headerLength_ + 4];
  if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
    // Answered here: libmodbus would first sleep its response time-out and
    // then flush whatever the master has sent meanwhile.
    return modbus_reply_exception(context_, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE) != -1;
  }
  fillRegisters(start, count);
  // libmodbus answers a range outside the map with exception 2.
  return modbus_reply(context_, request, length, registerMap_) != -1;
}

std::size_t ModbusThread::rtuFrameLength(const uint8_t* bytes, std::size_t length) {
  const std::size_t shortest = 4;  // address, function, CRC
  // The running CRC of each start; the whole is tried first, so that a
  // frame is never cut at a start that happens to check too.
  uint16_t crcs[MODBUS_RTU_MAX_ADU_LENGTH + 1];
  std::size_t checked = std::min<std::size_t>(length, MODBUS_RTU_MAX_ADU_LENGTH);
  crcs[0] = 0xFFFF;
  for (std::size_t i = 0; i < checked; ++i) {
    crcs[i + 1] = addToCrc(crcs[i], bytes[i]);
  }
  if (checked >= shortest && checked == length && crcs[checked] == 0) {
    return length;
  }
  for (std::size_t frameLength = shortest; frameLength < checked; ++frameLength) {
    if (crcs[frameLength] == 0) {
      return frameLength;
    }
  }
  return 0;
}

void ModbusThread::serveRtu() {
  const int line = modbus_get_socket(context_);
  for (;;) {
    if (isStopRequested()) {
      return;
    }
    // A quiet line is waited on without limit: every frame stands on its
    // own, nothing is left waiting for another slave's reply.
    int ready = currentClock().waitForInput(line, std::chrono::nanoseconds(-1));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::cerr << "Modbus serial port failed: " << std::strerror(errno) << std::endl;
      return;
    }
    // The frame: every byte until the line is silent for 3.5 characters
    // (real time: the line's own timing). Bytes beyond the longest frame
    // are read and dropped with it.
    std::size_t length = 0;
    bool overlong = false;
    for (;;) {
      uint8_t scrap[64];
      bool full = length == MODBUS_RTU_MAX_ADU_LENGTH;
      ssize_t got = full ? ::read(line, scrap, sizeof scrap) : ::read(line, query_ + length, MODBUS_RTU_MAX_ADU_LENGTH - length);
      if (got > 0) {
        overlong = overlong || full;
        length += full ? 0 : static_cast<std::size_t>(got);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A hang-up or an I/O error of the port itself.
        std::cerr << "Modbus serial port failed: " << (got == 0 ? "hang-up" : std::strerror(errno)) << std::endl;
        return;
      }
      int more = pollForInput(line, RTU_FRAME_SILENCE);
      if (more == 0) {
        break;
      }
      if (more < 0) {
        std::cerr << "Modbus serial port failed: " << std::strerror(errno) << std::endl;
        return;
      }
    }
    if (overlong) {
      std::cout << "Skipping a Modbus frame longer than " << MODBUS_RTU_MAX_ADU_LENGTH << " bytes" << std::endl;
      continue;
    }
    if (!answerRtuBytes(length)) {
      std::cerr << "Modbus serial port failed: a reply could not be sent: " << modbus_strerror(errno) << std::endl;
      return;
    }
  }
}

bool ModbusThread::answerRtuBytes(std::size_t length) {
  std::size_t offset = 0;
  while (offset < length) {
    uint8_t* frame = query_ + offset;
    std::size_t frameLength = rtuFrameLength(frame, length - offset);
    if (frameLength == 0) {
      // Line noise or a damaged frame: dropped up to the next byte where a
      // frame starts, if one came right behind it.
      std::size_t next = offset + 1;
      while (next < length && rtuFrameLength(query_ + next, length - next) == 0) {
        ++next;
      }
      std::cout << "Skipping a Modbus frame with a bad CRC (" << next - offset << " bytes)" << std::endl;
      offset = next;
      continue;
    }
    offset += frameLength;
    // No reply to a broadcast, whatever its function: every slave on the
    // bus would answer at once. Frames for other slaves, and their replies,
    // are not ours.
    if (frame[0] != SERVER_ID) {
      continue;
    }
    const int crcLength = 2;
    int dataLength = static_cast<int>(frameLength) - headerLength_ - 1 - crcLength;
    if (!answerRequest(frame, static_cast<int>(frameLength), dataLength)) {
      return false;
    }
  }
  return true;
}

void ModbusThread::serveTcp() {
  struct pollfd watched[1 + MAX_TCP_MASTERS];
  for (;;) {
    if (isStopRequested()) {
      return;
    }
    std::chrono::nanoseconds now = clockNow();
    std::chrono::nanoseconds timeout(-1);
    for (const TcpMaster& master : masters_) {
      std::chrono::nanoseconds left = master.lastHeard + IDLE_TIMEOUT - now;
      left = std::max(left, std::chrono::nanoseconds(0));
      timeout = timeout.count() < 0 ? left : std::min(timeout, left);
    }
    watched[0] = pollfd{tcpSocketHandle_.load(), POLLIN, 0};
    for (std::size_t i = 0; i < masters_.size(); ++i) {
      watched[1 + i] = pollfd{masters_[i].socket, POLLIN, 0};
    }
    std::size_t served = masters_.size();
    if (currentClock().waitForInput(watched, 1 + served, timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::cerr << "Modbus TCP: poll failed: " << std::strerror(errno) << std::endl;
      return;
    }
    now = clockNow();
    // From the last, so that closing one leaves the indices before it.
    for (std::size_t i = served; i-- > 0;) {
      if (watched[1 + i].revents != 0) {
        masters_[i].lastHeard = now;
        if (!serveMaster(masters_[i])) {
          closeMaster(i, nullptr);
        }
      } else if (now - masters_[i].lastHeard >= IDLE_TIMEOUT) {
        closeMaster(i, "Modbus master silent for 60 s: closing its connection");
      }
    }
    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) {
      std::cerr << "Modbus TCP: the listening socket failed" << std::endl;
      return;
    }
    if (watched[0].revents != 0) {
      acceptMasters();
    }
  }
}

void ModbusThread::acceptMasters() {
  for (;;) {
    int socket = ::accept4(tcpSocketHandle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        reportFailure(std::string("Unable to accept a Modbus TCP connection: ") + std::strerror(errno));
      }
      return;
    }
    if (masters_.size() >= static_cast<std::size_t>(MAX_TCP_MASTERS)) {
      // Refused at once rather than left in the backlog, where it would
      // wait without knowing; one line until a slot frees up.
      if (!refusalReported_) {
        std::cout << "Modbus TCP: " << MAX_TCP_MASTERS << " masters connected, refusing more" << std::endl;
        refusalReported_ = true;
      }
      ::close(socket);
      continue;
    }
    // Replies go out at once: without this a master that sends its next
    // request before acknowledging the last reply waits for the delayed
    // acknowledgement, up to 40 ms a reply.
    setSocketOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    // A master that vanished without closing is found out even if the idle
    // time-out were longer than its silence.
    setSocketOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    setSocketOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
    setSocketOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
    setSocketOption(socket, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
    masters_.emplace_back();
    masters_.back().socket = socket;
    masters_.back().lastHeard = clockNow();
    masterCount_.store(static_cast<int>(masters_.size()), std::memory_order_relaxed);
    if (serverType_ == ModbusSettings::MODBUS_TCP) {
      std::cout << "accepted" << std::endl;
    }
  }
}

bool ModbusThread::serveMaster(TcpMaster& master) {
  // One read a pass, so that a busy master does not starve the others; a
  // request is never longer than the buffer, so there is always room.
  ssize_t got = ::read(master.socket, master.request + master.length, sizeof master.request - master.length);
  if (got == 0) {
    return false;
  }
  if (got < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  master.length += static_cast<std::size_t>(got);
  // Replies go to this master's socket (it is non-blocking: a master that
  // does not read its replies fails the send and is closed).
  modbus_set_socket(context_, master.socket);
  bool open = true;
  while (open && master.length >= MBAP_LENGTH + 2) {
    int protocol = (master.request[2] << 8) | master.request[3];
    std::size_t following = static_cast<std::size_t>((master.request[4] << 8) | master.request[5]);
    // The unit identifier, the function code and at most 252 bytes of
    // data; anything else is not Modbus, and a stream cannot be resynced.
    if (protocol != 0 || following < 2 || MBAP_LENGTH + following > MODBUS_TCP_MAX_ADU_LENGTH) {
      std::cout << "Closing a Modbus TCP connection that sent a malformed header" << std::endl;
      open = false;
      break;
    }
    std::size_t frameLength = MBAP_LENGTH + following;
    if (master.length < frameLength) {
      break;
    }
    open = answerRequest(master.request, static_cast<int>(frameLength), static_cast<int>(following) - 2);
    std::memmove(master.request, master.request + frameLength, master.length - frameLength);
    master.length -= frameLength;
  }
  modbus_set_socket(context_, -1);
  return open;
}

void ModbusThread::closeMaster(std::size_t index, const char* why) {
  if (why != nullptr) {
    std::cout << why << std::endl;
  }
  ::close(masters_[index].socket);
  masters_.erase(masters_.begin() + static_cast<std::ptrdiff_t>(index));
  masterCount_.store(static_cast<int>(masters_.size()), std::memory_order_relaxed);
  refusalReported_ = false;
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
  // The request's lines, when asked for, go out in one write: a master
  // polling in a loop makes hundreds of them a second.
  ConsoleLines lines;
  if (debug_) {
    lines.add("Requested start register = ", start).add("\n");
    lines.add("Requested number of registers = ", count).add("\n");
  }
  int first = std::max(start, static_cast<int>(REGISTER_START));
  int last = std::min(start + count - 1, REGISTER_START + REGISTER_COUNT - 1);
  if (first <= last) {
    readValuesIfOld();
  }
  for (int address = first; address <= last; ++address) {
    float value = values_[quantityOf(address - REGISTER_START, DECIMAL_QUANTITY_COUNT)];
    int16_t registerValue = registerOf(static_cast<uint16_t>(address), value);
    registerMap_->tab_registers[address - REGISTER_START] = static_cast<uint16_t>(registerValue);
    if (debug_) {
      lines.add("filling [", address).add("]=", registerValue).add("\n");
    }
  }
  if (debug_) {
    lines.print();
  }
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
