#ifndef ZEPHYRIX_TESTS_LOCALHTTPSERVER_H
#define ZEPHYRIX_TESTS_LOCALHTTPSERVER_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A probe target on 127.0.0.1 with a port of its own: one that answers every
// request with an empty 200, or one that accepts connections and never says
// a word (as a host behind a broken link can).
class LocalHttpServer {
 public:
  enum class Mode { ANSWERS, SILENT };

  explicit LocalHttpServer(Mode mode);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int getAcceptedCount() const { return accepted_.load(); }

  // A URL on 127.0.0.1 where nothing listens.
  static std::string closedPortUrl();

 private:
  void serve();

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

#endif
