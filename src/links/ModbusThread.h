#ifndef ZEPHYRIX_MODBUSTHREAD_H
#define ZEPHYRIX_MODBUSTHREAD_H

#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "hal/BlackThread.h"
#include "src/settings/ModbusSettings.h"

// The Modbus server: a building-management system or data logger reads the
// controller's main values as 25 holding registers from 30001, over RTU on
// the RS-485 port or over TCP, up to MAX_TCP_MASTERS masters at once on
// this one thread. Only "read holding registers" is answered; libmodbus
// builds the replies. The frames are cut here: on RTU by the silence between
// them, so that a frame for another slave, a slave's reply or line noise
// never takes our master's request with it; on TCP from the byte stream of
// each master, so that no master can hold the thread with half a request.
//
// Registers 30001..30022 hold eleven decimal quantities (T1..T7, the VFS
// flow, the pressure, the pulse flow, today's energy), each as an integer
// part and its hundredths; 30023..30025 are the three relays (1 closed).
class ModbusThread : public BlackLib::BlackThread {
 public:
  static const uint8_t SERVER_ID = 1;
  static const uint16_t REGISTER_START = 30001;
  static const uint8_t REGISTER_COUNT = 25;
  static const int TCP_PORT = 502;
  static const char* const RTU_DEVICE;  // "/dev/ttyO2", under the system root
  // Masters served at once over TCP; a master beyond them is refused at once
  // (its connection is closed as soon as it is accepted).
  static constexpr int MAX_TCP_MASTERS = 4;
  // A TCP master that has sent nothing for this long has gone away without
  // closing (power cut, cable pulled): its connection is closed, so that its
  // slot is free for the next master. Measured on the controller's clock.
  static constexpr std::chrono::seconds IDLE_TIMEOUT{60};
  // Requests are answered from one reading of every value, taken afresh
  // when the last is this old: a master polling in a tight loop must not
  // keep the ADC, which the control loop shares, busy with conversions.
  static constexpr std::chrono::milliseconds MAX_VALUE_AGE{1000};

  ModbusThread();
  ~ModbusThread() override;

  void setServerType(ModbusSettings::ModbusCommunication serverType) { serverType_ = serverType; }
  ModbusSettings::ModbusCommunication getServerType() const { return serverType_; }
  // Where the TCP server listens: by default every local IPv4 address (TCP)
  // or every IPv6 one (TCP_PI) on port 502. Set before the thread starts.
  void setTcpEndpoint(const std::string& address, int port);
  // libmodbus's frame dump and the register lines of each request, off
  // unless asked for: at one poll a second they fill the journal. Set before
  // the thread starts.
  void setDebug(bool debug) { debug_ = debug; }

  // Creates the libmodbus context and the register map for the server type;
  // false (reported) when either cannot be made.
  bool createContext();
  // 0 when the TCP server listens or the serial device is open, -1 when
  // not. A failure is reported once until the next success.
  int openConnection();
  // Answers requests until the serial port fails (RTU), the listening socket
  // fails (TCP) or a stop is requested (seen at the next input).
  void serveConnection();
  // Always 0. Closes the serial device, or every master's connection and
  // the listening socket.
  int closeConnection();
  // The port the TCP server listens on (useful with port 0), or -1.
  int getListeningPort() const;
  // TCP masters connected now.
  int getMasterCount() const { return masterCount_.load(std::memory_order_relaxed); }

  // The register's value read now from the live objects; -1 outside the map.
  int16_t getRegisterData(uint16_t address);
  // Requests received (answered or refused) since start-up.
  unsigned long long getRequestCount() const { return requestCount_.load(std::memory_order_relaxed); }
  // v truncated toward zero, modulo 2^16 as a signed value.
  static int16_t getIntegerPartRegister(float value);
  // The hundredths of |v|, truncated: 0 to 99.
  static int16_t getDecimalPartRegister(float value);
  // The length of the RTU frame at the start of bytes, told by its CRC: the
  // whole when it is one frame, else the shortest start (4 bytes at least)
  // that is one; 0 when no start is a frame. Frames that came back to back
  // without their silence (a busy host, a USB adapter) are parted by it.
  static std::size_t rtuFrameLength(const uint8_t* bytes, std::size_t length);

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  // One master on TCP: its socket and the part of a request read so far.
  struct TcpMaster {
    int socket = -1;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH] = {};
    std::size_t length = 0;
    std::chrono::nanoseconds lastHeard{0};
  };

  // The value behind a register: T1..T7, VFS flow, pressure, pulse flow,
  // today's energy (the decimal quantities, two registers each) and the
  // three relays.
  static const int QUANTITY_COUNT = 14;
  static const int DECIMAL_QUANTITY_COUNT = 11;
  static float readQuantity(int quantity);
  static int16_t registerOf(uint16_t address, float quantityValue);
  // Fills the requested part of the map from the reading of the values
  // (renewed first when older than MAX_VALUE_AGE): the integer part and the
  // hundredths of a value always come from one reading.
  void fillRegisters(int start, int count);
  void readValuesIfOld();
  bool isTcp() const;
  int openTcpServer();
  void serveRtu();
  // Answers the RTU frames of what arrived between two silences.
  bool answerRtuBytes(std::size_t length);
  void serveTcp();
  void acceptMasters();
  // Reads what the master sent and answers its whole requests; false when
  // its connection is to be closed.
  bool serveMaster(TcpMaster& master);
  void closeMaster(std::size_t index, const char* why);
  // Answers one whole request whose function code is at index
  // headerLength_; false when the reply could not be sent.
  bool answerRequest(uint8_t* request, int length, int functionDataLength);
  std::chrono::nanoseconds clockNow() const;
  void reportFailure(const std::string& message);
  // Frees the map, the query buffer and the context, closes the link, the
  // masters and the listening socket.
  void release();

  time_t reconnectDelay_ = 1;
  ModbusSettings::ModbusCommunication serverType_ = ModbusSettings::MODBUS_NONE;
  modbus_t* context_ = nullptr;
  modbus_mapping_t* registerMap_ = nullptr;
  uint8_t* query_ = nullptr;
  int headerLength_ = 0;
  // Atomic for getListeningPort() from another thread.
  std::atomic<int> tcpSocketHandle_{-1};
  std::atomic<unsigned long long> requestCount_{0};
  std::atomic<int> masterCount_{0};
  std::string tcpAddress_;
  int tcpPort_ = TCP_PORT;
  bool debug_ = false;
  bool failureReported_ = false;
  bool refusalReported_ = false;
  std::vector<TcpMaster> masters_;
  float values_[QUANTITY_COUNT] = {};
  bool valuesRead_ = false;
  std::chrono::steady_clock::time_point valuesReadAt_;
};

#endif
