/*
 * Runs the monitor thread's upload loop. Every few seconds it checks whether the current minute is
 * the next ten-minute send slot. When it is, it builds four text records from the network, energy,
 * settings and sensors, writes them over a raw libcurl connect-only socket, logs whatever comes
 * back and closes. A pass that fails is handed to the MonitorBacklog and resent on later
 * successful passes, one connection each. Connection state lives in curl_ and sockfd_:
 * openMonitoringConnection sets them, and closeMonitoringConnection, which every pass calls,
 * clears them.
 */
#include "src/links/MonitorThread.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "src/app/Zephyrix.h"
#include "src/network/Network.h"
#include "src/network/NetworkInterface.h"
#include "src/records/Energy.h"
#include "src/sensors/ElectricityMeter.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"
#include "utils/Time.h"

namespace {
// Six slots an hour, since 60 / 10 gives minutes 0, 10, 20, 30, 40 and 50; the same value rounds
// the sensor record's time stamp down to its slot.
const int SEND_INTERVAL_MINUTES = 10;
// Size of each read from the socket; a longer answer simply takes several reads.
const std::size_t RECEIVE_BUFFER_BYTES = 1024;

// The attribute lets the compiler check the arguments against the pattern as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // A result longer than 511 characters comes back cut to that length by vsnprintf.
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}
}  // namespace

MonitorThread::MonitorThread() {
  for (int i = 0; i < 60 / SEND_INTERVAL_MINUTES; ++i) {
    sendTimes_.push_back(i * SEND_INTERVAL_MINUTES);
  }
  int minute = Time().getMinute();
  // Moves to the first slot after the current minute. At minute 23 the index stops at 30. At
  // minute 55 all six steps run and wrap back to 0, the next hour's first slot, and the bound of
  // six tries is what ends the loop in that case.
  for (size_t tried = 0; tried < sendTimes_.size() && getSendTime() <= minute; ++tried) {
    incrementSendTime();
  }
  std::string integerVersion = getIntegerVersion();
  std::cout << "Version: " << Zephyrix::VERSION << ", Int version: " << integerVersion << std::endl;
  // Every network record starts with this HTTP-style response header followed by the version line.
  payloadHeader_ = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nVer: " + integerVersion + "\r\nBrd: BBB\r\n";
  // Once per process, before any other thread uses libcurl; further calls
  // (the network manager's) only count.
  curl_global_init(CURL_GLOBAL_ALL);
}

// Only frees a handle a pass left open; closeMonitoringConnection normally releases it and sets
// curl_ back to null.
MonitorThread::~MonitorThread() {
  if (curl_ != nullptr) {
    curl_easy_cleanup(curl_);
  }
}

// Drops everything from the first dash, then removes only the first dot: 1.4-rc becomes 14, while
// 1.2.3 becomes 12.3.
std::string MonitorThread::getIntegerVersion() {
  std::string version = Zephyrix::VERSION;
  std::size_t dash = version.find('-');
  if (dash != std::string::npos) {
    version.erase(dash);
  }
  std::size_t dot = version.find('.');
  if (dot != std::string::npos) {
    version.erase(dot, 1);
  }
  return version;
}

// Wraps from the last slot to the first, so after minute 50 the next send is minute 0.
void MonitorThread::incrementSendTime() { sendTimesIndex_ = (sendTimesIndex_ + 1) % sendTimes_.size(); }

void MonitorThread::onStartHandler() {
  std::cout << "MonitorThread started: " << std::endl;
  for (;;) {
    // The whole minute matches across several polls, but upload() moves on to the next slot, so
    // each slot is sent once. If a pass runs past the following slot's minute, that slot is next
    // met an hour later.
    if (getSendTime() == Time().getMinute()) {
      upload();
    }
    sleep(PASS_SLEEP_SECONDS);
  }
}

void MonitorThread::onStopHandler() { std::cout << "MonitorThread stopped: " << std::endl; }

void MonitorThread::upload() {
  std::cout << "Sending Monitor Data" << std::endl;
  // Reads the backlog file on the first pass only.
  backlog_.load();
  MonitorBacklog::Upload current;
  // The slot time is stored with the upload and serves as now for the backlog's age checks.
  current.slot = Time().getEpochTime();
  openMonitoringConnection();
  // Each record is built just before it goes, as the server expects.
  bool sent = true;
  // sendMonitoringData is evaluated before the && so each record is still attempted after an
  // earlier one failed; with no connection each attempt just returns false. Every record is kept
  // in current, sent or not, so a kept upload holds all four.
  auto send = [&](std::string record) {
    payload_ = std::move(record);
    sent = sendMonitoringData(payload_.c_str()) && sent;
    current.records.push_back(payload_);
  };
  send(buildMonitoringNetworkInfo());
  send(buildMonitoringConstantsInfo() + buildMonitoringSettingsInfo());
  send(buildMonitoringTimerRelayInfo());
  send(buildMonitoringUnitsInfo() + buildMonitoringSensorInfo());
  (sent ? uploadsSent_ : uploadsFailed_).fetch_add(1, std::memory_order_relaxed);
  // The answer is only logged; its content does not change sent.
  readMonitoringResponse();
  closeMonitoringConnection();
  // Done before the early return so that both outcomes move on to the next slot.
  incrementSendTime();

  // Uploads that could not go are kept and sent, oldest first and one per
  // connection, once the server takes the current one again.
  const time_t slot = current.slot;
  if (!sent) {
    backlog_.add(std::move(current), slot);
    return;
  }
  // Expired kept uploads are dropped first, measured against this pass's slot time. The loop stops
  // at the first kept upload that fails, leaving it first in line for the next successful pass.
  backlog_.dropExpired(slot);
  while (!backlog_.empty() && sendKeptUpload(backlog_.oldest())) {
    backlog_.removeOldest();
  }
}

bool MonitorThread::sendKeptUpload(const MonitorBacklog::Upload& upload) {
  std::cout << "Sending kept Monitor Data" << std::endl;
  // The stored records are sent unchanged, so their time stamps and readings are those of the
  // original slot.
  openMonitoringConnection();
  bool sent = true;
  for (const std::string& record : upload.records) {
    // Short-circuits: after the first failed record the rest are not tried.
    sent = sent && sendMonitoringData(record.c_str());
  }
  // A kept upload that fails again adds nothing to uploadsFailed_; only success is counted here.
  if (sent) {
    uploadsSent_.fetch_add(1, std::memory_order_relaxed);
  }
  // The answer is read and logged even after a failure, as on the main pass.
  readMonitoringResponse();
  closeMonitoringConnection();
  return sent;
}

std::string MonitorThread::primaryIpAddress() {
  return application->getNetwork()->getPrimaryNetworkInterface()->getIpAddress();
}

std::string MonitorThread::wiredMacAddress() {
  return application->getNetwork()->getEthernetNetworkInterface()->getMacAddress();
}

std::string MonitorThread::buildMonitoringNetworkInfo() {
  std::cout << "Build monitoring Network Info" << std::endl;
  Time now;
  std::string record = payloadHeader_;
  record += "IP: " + primaryIpAddress() + "\r\n";
  // The port line is constant text, not the port connected to, which comes from
  // getMonitoringPort().
  record += "Port: 9999\r\n";
  record += "MAC: " + wiredMacAddress() + "\r\n";
  // Prints getMonth() + 1, so a getMonth() of 0 shows as 01.
  record += format("Date: %02d/%02d/%d\r\n", now.getDayOfMonth(), now.getMonth() + 1, now.getYear());
  record += format("Time: %02d:%02d:%02d\r\n", now.getHour(), now.getMinute(), now.getSecond());
  record += "Type: energy5\r\n\r\n";
  return record;
}

std::string MonitorThread::buildMonitoringConstantsInfo() {
  std::cout << "Build monitoring Constants Info" << std::endl;
  // Uses elements 0, 1 and 2 of the returned vector, each divided by 1000; the first and third
  // fields always go out as zero.
  std::vector<float> totals = application->getEnergy()->getMonthlyAndLifetimeEnergy(2);
  return format("Constants: %.5f,%.5f,%.5f,%.5f,%.5f\r\n", 0.0, static_cast<double>(totals[0] / 1000.0f), 0.0,
                static_cast<double>(totals[1] / 1000.0f), static_cast<double>(totals[2] / 1000.0f));
}

std::string MonitorThread::buildMonitoringSettingsInfo() {
  std::cout << "Build monitoring Settings Info" << std::endl;
  Settings* settings = application->getSettings();
  OperationSettings* operation = settings->getOperationSettings();
  const SolarRelaySettings* solar = operation->getSolarRelaySettings();
  const RelayTwoSettings* relayTwo = operation->getRelayTwoSettings();
  const RelayThreeSettings* relayThree = operation->getRelayThreeSettings();
  const AdvancedSystemSettings* advanced = operation->getAdvancedSystemSettings();
  const SensorSettings* sensor = settings->getSensorSettings();
  std::vector<long> values;
  {
    // One snapshot: a settings load from the web never lands in the middle.
    auto hold = settings->hold();
    values = {solar->getOnDifferentialTemperature(),
              solar->getOffDifferentialTemperature(),
              solar->getGlycolConcentration(),
              solar->getFreezeRecirculationTemperature(),
              solar->getUsefulCollectorTemperature(),
              solar->getVacationModeTemperature(),
              solar->isUseVacationMode(),
              solar->getTankHighLimitTemperature(),
              solar->isUseTankHighLimit(),
              relayThree->getSimpleDiffOnDifferentialTemperature(),
              relayTwo->getOnTemperature(),
              settings->getSystemSettings()->getSystemType(),
              relayThree->getRelayThreeMode(),
              sensor->getEnergyFlowSensorType(),
              sensor->isUsePulseFlowSensor(),
              sensor->getPulsesPerGallon(),
              sensor->getMeteringMode(),
              advanced->isUseVariableSpeedCollectorPump(),
              advanced->isUseVariableSpeedStoragePump(),
              sensor->getGrundfosFlowLowRange(),
              sensor->getGrundfosFlowHighRange(),
              relayThree->getGasTankGallonsPerDay(),
              relayThree->getGasTankRecoveryRate(),
              relayThree->getGasTankSetTemperature()};
  }
  // The record is formatted from the copied values after the hold has ended; booleans entered
  // values as 0 or 1.
  std::string record = "Settings: 0,";
  for (size_t i = 0; i < values.size(); ++i) {
    record += std::to_string(values[i]);
    record += i + 1 < values.size() ? "," : "\r\n";
    // The server's column 18 is a retired setting.
    if (i + 1 == 17) {
      record += "0,";
    }
  }
  return record;
}

std::string MonitorThread::buildMonitoringTimerRelayInfo() {
  std::cout << "Build monitoring TR Info" << std::endl;
  Settings* settings = application->getSettings();
  const RelayThreeSettings* relayThree = settings->getOperationSettings()->getRelayThreeSettings();
  std::string record = "TR: ";
  // Held until return, so both timers are read from one settings state.
  auto hold = settings->hold();
  for (const RelayTimerSettings* timer : {&relayThree->getRelayTimer1(), &relayThree->getRelayTimer2()}) {
    // Comparing the address with getRelayTimer1() puts the comma only between the two timers.
    if (timer != &relayThree->getRelayTimer1()) {
      record += ",";
    }
    // Five numbers per timer, off time before on time, so the record carries ten.
    record += std::to_string(timer->getEnableDaysOfWeek()) + "," + std::to_string(timer->getOffHour()) + "," +
              std::to_string(timer->getOffMinute()) + "," + std::to_string(timer->getOnHour()) + "," +
              std::to_string(timer->getOnMinute());
  }
  return record + "\r\n";
}

std::string MonitorThread::buildMonitoringUnitsInfo() {
  std::cout << "Build monitoring Units Info" << std::endl;
  return "Temperatures -degF,Flow-GPM,Pressure-PSIg,Energy-kBTU,Electricty-kW,Radiation-W/m2,"
         "Energy-based-on-30-second-intervals\r\n";
}

std::string MonitorThread::buildMonitoringSensorInfo() {
  std::cout << "Build monitoring Sensor Info" << std::endl;
  Time now;
  char stamp[64];
  // The minute is rounded down to its slot and seconds are fixed at 0, so a late pass still names
  // its slot: at 14:37:12 the stamp ends in _143000.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", now.getYear(), now.getMonth() + 1,
                now.getDayOfMonth(), now.getHour(), now.getMinute() / SEND_INTERVAL_MINUTES * SEND_INTERVAL_MINUTES,
                0);

  SensorSettings* sensor = application->getSettings()->getSensorSettings();
  SensorSettings::MeteringMode meteringMode = sensor->getMeteringMode();
  SensorSettings::PyranometerMode pyranometerMode = sensor->getPyranometerMode();
  float pressure = 0;
  float t7 = 0;
  float e1 = 0;
  float e2 = 0;
  // Pressure and T7 are read only in Grundfos pressure metering, and the electricity powers only
  // in electricity metering; otherwise they go out as 0.
  if (meteringMode == SensorSettings::GRUNDFOS_PRESSURE) {
    pressure = application->getGrundfosPressure()->getPressure();
    t7 = application->getTemperatureSensor(Zephyrix::T7)->getTemperature(false);
  }
  if (meteringMode == SensorSettings::ELECTRICITY) {
    e1 = application->getMainElectrictyMeter()->getPower();
    e2 = application->getTankElectrictyMeter()->getPower();
  }
  // The irradiances replace the powers: the sensors share the terminals.
  if (pyranometerMode == SensorSettings::PIN_4) {
    e2 = application->getPyranometerPin4()->getIrradiance();
  } else if (pyranometerMode == SensorSettings::PIN_3_AND_4) {
    e1 = application->getPyranometerPin3()->getIrradiance();
    e2 = application->getPyranometerPin4()->getIrradiance();
  } else if (pyranometerMode == SensorSettings::PIN_3) {
    e1 = application->getPyranometerPin3()->getIrradiance();
  }

  Energy* energy = application->getEnergy();
  // Its BTU result is discarded; the call runs on every pass, connected or not, and comes before
  // getLastIntervalPowerInKBtuPerHour is read below.
  energy->getIntervalEnergyInBtuAndResetAccumulator();

  float temperatures[6];
  // Sensors 0 to 5 fill the first six reading columns. T7, the VFS flow, pressure, the interval
  // power, the pulse flow, e1 and e2 follow, making fourteen fields with the stamp.
  for (int i = 0; i < 6; ++i) {
    temperatures[i] = application->getTemperatureSensor(i)->getTemperature(false);
  }
  float vfsFlow = application->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false);
  float pulseFlow = application->getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false);
  return format("%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\r\n", stamp,
                static_cast<double>(temperatures[0]), static_cast<double>(temperatures[1]),
                static_cast<double>(temperatures[2]), static_cast<double>(temperatures[3]),
                static_cast<double>(temperatures[4]), static_cast<double>(temperatures[5]), static_cast<double>(t7),
                static_cast<double>(vfsFlow), static_cast<double>(pressure),
                static_cast<double>(energy->getLastIntervalPowerInKBtuPerHour()), static_cast<double>(pulseFlow),
                static_cast<double>(e1), static_cast<double>(e2));
}

void MonitorThread::openMonitoringConnection() {
  const std::string& host = application->getMonitoringUrl();
  std::cout << "Open Monitoring Connection to " << host << std::endl;
  // A fresh handle per connection. curl_ stays set even when connecting fails, and
  // closeMonitoringConnection frees it.
  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    std::cerr << "curl_easy_init() call failed" << std::endl;
    return;
  }
  curl_easy_setopt(curl_, CURLOPT_URL, host.c_str());
  curl_easy_setopt(curl_, CURLOPT_PORT, static_cast<long>(application->getMonitoringPort()));
  curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
  // With CONNECT_ONLY, curl_easy_perform only opens the TCP connection and sends no request. The
  // records then go out through curl_easy_send, and the answer comes back through curl_easy_recv.
  curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_WAIT_MILLISECONDS);
  // Name lookups time out without signals: this is one thread of many.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  CURLcode result = curl_easy_perform(curl_);
  switch (result) {
    case CURLE_OK: {
      std::cout << "Successful connection to Internet" << std::endl;
      curl_socket_t socket = CURL_SOCKET_BAD;
      // sockfd_ is set only here. In every failing case it stays CURL_SOCKET_BAD, so isConnected()
      // is false and the send and read calls return at once.
      if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) {
        sockfd_ = socket;
      }
      break;
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
      std::cout << "Curl connection failed: CURLE_COULDNT_RESOLVE_PROXY" << std::endl;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      std::cout << "Curl connection failed: CURLE_COULDNT_RESOLVE_HOST" << std::endl;
      break;
    case CURLE_COULDNT_CONNECT:
      std::cout << "Curl connection failed: CURLE_COULDNT_CONNECT" << std::endl;
      break;
    default:
      std::cerr << "Request failed:" << curl_easy_strerror(result) << std::endl;
      break;
  }
}

bool MonitorThread::sendMonitoringData(const char* text) {
  std::cout << "Send Monitoring Data" << std::endl
            << "----------------begin-data------------" << std::endl
            << text << std::endl
            << "-----------------end-data-------------" << std::endl;
  if (!isConnected()) {
    return false;
  }
  size_t length = std::strlen(text);
  size_t sent = 0;
  // A send may take part of the record: the rest follows until all of it is
  // out or the socket fails.
  while (sent < length) {
    // Waits for room to write, and a timeout or poll error fails the record. An error on the
    // socket also ends the wait, and curl_easy_send then reports it.
    if (waitOnSocket(sockfd_, 0, SEND_WAIT_MILLISECONDS) <= 0) {
      std::cerr << "curl_easy_send() failed:" << "the server takes no data" << std::endl;
      return false;
    }
    size_t count = 0;
    CURLcode result = curl_easy_send(curl_, text + sent, length - sent, &count);
    // CURLE_AGAIN goes back to waiting on the socket instead of retrying at once.
    if (result == CURLE_AGAIN) {
      continue;
    }
    if (result != CURLE_OK) {
      std::cerr << "curl_easy_send() failed:" << curl_easy_strerror(result) << std::endl;
      return false;
    }
    // For a 300-byte record whose first call takes 200, the next call is given the last 100 bytes
    // from text + 200.
    sent += count;
  }
  return true;
}

std::string MonitorThread::readMonitoringResponse() {
  std::string response;
  if (!isConnected()) {
    return response;
  }
  // An overall deadline beside the one-second wait per piece, so a steady trickle still ends after
  // MAX_RESPONSE_SECONDS.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(MAX_RESPONSE_SECONDS);
  char buffer[RECEIVE_BUFFER_BYTES];
  std::size_t received = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() >= giveUp) {
      std::cerr << "Read failed:" << "the answer did not end within " << MAX_RESPONSE_SECONDS << " s" << std::endl;
      break;
    }
    // A quiet second before any data means no answer, returned empty without the summary log line;
    // after data it means the answer has ended.
    if (waitOnSocket(sockfd_, 1, RESPONSE_WAIT_MILLISECONDS) <= 0) {
      if (received == 0) {
        std::cout << "Timeout: Nothing to read on socket" << std::endl;
        return response;
      }
      break;
    }
    size_t count = 0;
    CURLcode result = curl_easy_recv(curl_, buffer, RECEIVE_BUFFER_BYTES, &count);
    // CURLE_AGAIN loops back through the deadline check.
    if (result == CURLE_AGAIN) {
      continue;
    }
    if (result != CURLE_OK) {
      std::cerr << "Read failed:" << curl_easy_strerror(result) << std::endl;
      break;
    }
    if (count == 0) {
      break;  // the server closed
    }
    received += count;
    // received counts every byte read, while response keeps only the first MAX_RESPONSE_BYTES: an
    // answer of 70000 bytes logs 70000 and keeps 65536.
    if (response.size() < MAX_RESPONSE_BYTES) {
      response.append(buffer, std::min(count, MAX_RESPONSE_BYTES - response.size()));
    }
  }
  std::cout << "Monitoring response: " << received << " bytes: " << describeResponse(response) << std::endl;
  return response;
}

std::string MonitorThread::describeResponse(const std::string& response) {
  // The server's words, not its bytes: one line, printable, short.
  std::string line;
  // Leading CR and LF are skipped, and reading stops at the first line break after some text. Any
  // byte outside printable ASCII becomes '?', whether char is signed or not. For "\r\nOK\r\nmore"
  // the result is OK.
  for (char c : response) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) break;
      continue;
    }
    // Once 120 characters are kept, a further character is replaced by ... and the rest is
    // ignored. Exactly 120 characters followed by a line break come back without it.
    if (line.size() >= MAX_LOGGED_RESPONSE_CHARACTERS) {
      line += "...";
      break;
    }
    line += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return line;
}

void MonitorThread::closeMonitoringConnection() {
  std::cout << "Close Monitoring Connection" << std::endl;
  // Frees the handle, and with it the socket libcurl opened. sockfd_ is reset so isConnected()
  // stays false until the next open.
  if (curl_ != nullptr) {
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
  sockfd_ = CURL_SOCKET_BAD;
}

int MonitorThread::waitOnSocket(curl_socket_t sockfd, int forReceive, long timeoutMilliseconds) {
  // poll, not select: a descriptor number above FD_SETSIZE must not write
  // past the end of a descriptor set.
  struct pollfd socket {};
  socket.fd = sockfd;
  // POLLIN waits for reading, POLLOUT for writing. poll returns the count of ready descriptors,
  // here 0 or 1, or -1 on error.
  socket.events = forReceive ? POLLIN : POLLOUT;
  return ::poll(&socket, 1, static_cast<int>(timeoutMilliseconds));
}
