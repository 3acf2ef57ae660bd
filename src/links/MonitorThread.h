#ifndef ZEPHYRIX_MONITORTHREAD_H
#define ZEPHYRIX_MONITORTHREAD_H

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "hal/BlackThread.h"
#include "src/links/MonitorBacklog.h"

// Reports the controller to the monitoring server at minutes 0, 10, ..., 50
// of every hour: a raw TCP connection (port 9999 on the board), four CR-LF
// text records (identity and network, energy totals and settings, relay
// timers, a row of sensor readings), whatever the server answers is logged.
// Building the sensor record closes the energy interval, so the energy totals
// grow every ten minutes whether or not the server is reachable.
class MonitorThread : public BlackLib::BlackThread {
 public:
  static constexpr unsigned PASS_SLEEP_SECONDS = 5;
  // Wait for room to send, and for each piece of the answer.
  static constexpr long SEND_WAIT_MILLISECONDS = 10000;
  // A server that drops packets is given up on after this (libcurl's own
  // default is five minutes, which would hold the upload pass that long).
  static constexpr long CONNECT_WAIT_MILLISECONDS = 10000;
  static constexpr long RESPONSE_WAIT_MILLISECONDS = 1000;
  // The answer is only logged: this much is kept, the rest read and dropped.
  static constexpr std::size_t MAX_RESPONSE_BYTES = 64 * 1024;
  // A server that trickles an answer for ever does not hold the uploads (and
  // the energy intervals) up: the read phase ends after this long.
  static constexpr long MAX_RESPONSE_SECONDS = 30;
  // Of the answer, the first line is logged, at most this long.
  static constexpr std::size_t MAX_LOGGED_RESPONSE_CHARACTERS = 120;

  // Chooses the first send minute after the current one.
  MonitorThread();
  // Releases a connection still open; the thread is not stopped.
  ~MonitorThread() override;
  MonitorThread(const MonitorThread&) = delete;
  MonitorThread& operator=(const MonitorThread&) = delete;

  int getSendTime() const { return sendTimes_[sendTimesIndex_]; }
  void incrementSendTime();

  // One upload: connect, the four records, the answer, close. An upload
  // that does not go out is kept; one that does is followed by those kept,
  // oldest first, one per connection, until one fails.
  void upload();
  // A kept upload on a connection of its own; whether all of it went out.
  bool sendKeptUpload(const MonitorBacklog::Upload& upload);
  // The answer as logged: its first line, printable characters only, cut.
  static std::string describeResponse(const std::string& response);

  std::string buildMonitoringNetworkInfo();
  std::string buildMonitoringConstantsInfo();
  std::string buildMonitoringSettingsInfo();
  std::string buildMonitoringTimerRelayInfo();
  std::string buildMonitoringUnitsInfo();
  // Closes the energy interval.
  std::string buildMonitoringSensorInfo();

  void openMonitoringConnection();
  // Whether all of text went out.
  bool sendMonitoringData(const char* text);
  // The answer read (at most MAX_RESPONSE_BYTES of it), logged as one line.
  std::string readMonitoringResponse();
  void closeMonitoringConnection();
  // Waits for one socket to be readable (forReceive) or writable, or to fail:
  // > 0 ready, 0 after the timeout, < 0 on error.
  static int waitOnSocket(curl_socket_t sockfd, int forReceive, long timeoutMilliseconds);

  bool isConnected() const { return sockfd_ != CURL_SOCKET_BAD; }
  static std::string getIntegerVersion();

  const MonitorBacklog& getBacklog() const { return backlog_; }
  // Uploads whose four records all went out (kept ones included), and those
  // that did not.
  unsigned long long getUploadsSent() const { return uploadsSent_.load(std::memory_order_relaxed); }
  unsigned long long getUploadsFailed() const { return uploadsFailed_.load(std::memory_order_relaxed); }

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  static std::string primaryIpAddress();
  static std::string wiredMacAddress();

  std::vector<int> sendTimes_;
  unsigned sendTimesIndex_ = 0;
  std::string payload_;
  std::string payloadHeader_;
  MonitorBacklog backlog_;
  CURL* curl_ = nullptr;
  curl_socket_t sockfd_ = CURL_SOCKET_BAD;
  std::atomic<unsigned long long> uploadsSent_{0};
  std::atomic<unsigned long long> uploadsFailed_{0};
};

#endif
