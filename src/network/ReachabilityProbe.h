#ifndef ZEPHYRIX_REACHABILITYPROBE_H
#define ZEPHYRIX_REACHABILITYPROBE_H

#include <functional>
#include <mutex>
#include <string>

// Whether the internet and the monitoring server can be reached: a
// header-only HTTP request to each, given 5 s to answer. The probes do not
// bind to an interface, so every interface reports the same reachability.
// The targets are deployment values: the board probes
// DEFAULT_INTERNET_PROBE_URL and the monitoring host; the simulator points
// both at loopback. Safe to use from any thread.
class ReachabilityProbe {
 public:
  // The well-known public web host the board asks "is the internet there?".
  static const char* const DEFAULT_INTERNET_PROBE_URL;
  static const long TIMEOUT_IN_SECONDS = 5;

  struct Reachability {
    bool internet = false;
    bool server = false;
  };

  // Initialises libcurl for the process (once, however many probes exist).
  ReachabilityProbe();
  ReachabilityProbe(const ReachabilityProbe&) = delete;
  ReachabilityProbe& operator=(const ReachabilityProbe&) = delete;

  void setInternetUrl(const std::string& url);
  std::string getInternetUrl() const;
  // The monitoring server's host is read afresh for every probe; without a
  // source the server probe has no target and reports false.
  void setServerUrlSource(std::function<std::string()> source);
  std::string getServerUrl() const;

  bool isConnectedInternet() const;
  bool isConnectedServer() const;
  // Both probes at the same time: a report waits for the slower one (at
  // most about 5 s), not for the sum.
  Reachability probeBoth() const;

 private:
  // The libcurl result of a header-only request (CURLcode as an int).
  static int requestHeaders(const std::string& url);
  // Writes the line for the result; true for an answer.
  static bool reportResult(int result, const std::string& success, const std::string& unreachable);

  mutable std::mutex mutex_;
  std::string internetUrl_ = DEFAULT_INTERNET_PROBE_URL;
  std::function<std::string()> serverUrlSource_;
};

#endif
