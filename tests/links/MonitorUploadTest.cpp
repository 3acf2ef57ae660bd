#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "src/links/MonitorThread.h"
#include "src/records/Energy.h"
#include "tests/records/RecordsFixture.h"

namespace {

// One connection accepted on 127.0.0.1 and handed to `serve`.
class LocalServer {
 public:
  explicit LocalServer(std::function<void(int)> serve) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no local server";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serve] {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection >= 0) {
        serve(connection);
        ::close(connection);
      }
    });
  }
  ~LocalServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string readAll(int connection) {
  std::string received;
  char buffer[65536];
  for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer)) > 0;) received.append(buffer, count);
  return received;
}

class MonitorUploadTest : public RecordsFixture {
 protected:
  void connectTo(const LocalServer& server) {
    app_->setMonitoringServer("127.0.0.1", server.port());
    monitor_.openMonitoringConnection();
    ASSERT_TRUE(monitor_.isConnected());
  }
  MonitorThread monitor_;
};

TEST_F(MonitorUploadTest, ARecordTheSocketTakesInPartsIsSentWhole) {
  // Far more than the socket buffers hold while the server is not reading:
  // the first send takes only part of it.
  const std::string record(8 * 1024 * 1024, 'r');
  std::string received;
  {
    LocalServer server([&received](int connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      received = readAll(connection);
    });
    connectTo(server);
    testing::internal::CaptureStdout();
    monitor_.sendMonitoringData(record.c_str());
    testing::internal::GetCapturedStdout();
    monitor_.closeMonitoringConnection();
  }
  EXPECT_EQ(record.size(), received.size());
  EXPECT_TRUE(received == record);
}

TEST_F(MonitorUploadTest, ResponseIsKeptUpToItsBoundAndReadToTheEnd) {
  const std::string answer(200 * 1024, 'a');
  LocalServer server([&answer](int connection) {
    for (size_t sent = 0; sent < answer.size();) {
      ssize_t count = ::write(connection, answer.data() + sent, answer.size() - sent);
      if (count <= 0) return;
      sent += static_cast<size_t>(count);
    }
  });
  connectTo(server);
  testing::internal::CaptureStdout();
  std::string response = monitor_.readMonitoringResponse();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(MonitorThread::MAX_RESPONSE_BYTES, response.size());
  EXPECT_NE(std::string::npos, log.find("----------------end response----------------"));
  monitor_.closeMonitoringConnection();
}

TEST_F(MonitorUploadTest, ASilentServerEndsTheReadAfterOneSecond) {
  std::string received;
  LocalServer server([&received](int connection) { received = readAll(connection); });
  connectTo(server);
  testing::internal::CaptureStdout();
  monitor_.sendMonitoringData("Type: energy5\r\n");
  auto start = std::chrono::steady_clock::now();
  std::string response = monitor_.readMonitoringResponse();
  auto waited = std::chrono::steady_clock::now() - start;
  std::string log = testing::internal::GetCapturedStdout();
  monitor_.closeMonitoringConnection();
  EXPECT_EQ("", response);
  EXPECT_NE(std::string::npos, log.find("Timeout: Nothing to read on socket"));
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(MonitorUploadTest, AnUnreachableServerSendsNothingAndStillClosesTheInterval) {
  // A port just freed: nothing listens there.
  int port;
  {
    LocalServer server([](int) {});
    port = server.port();
    app_->setMonitoringServer("127.0.0.1", port);
    monitor_.openMonitoringConnection();
    monitor_.closeMonitoringConnection();
  }
  Energy* energy = app_->getEnergy();
  const Energy::Reading loop = steadyLoop(140, 100, 2);
  energy->accumulateEnergy(loop);
  clock_.setTime(START + 8 * 60);  // 14:50, the slot
  energy->accumulateEnergy(loop);
  testing::internal::CaptureStdout();
  monitor_.upload();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("Curl connection failed: CURLE_COULDNT_CONNECT")) << log;
  EXPECT_NE(std::string::npos, log.find("Build monitoring Sensor Info"));
  EXPECT_NE(std::string::npos, log.find("20261205_145000,"));
  EXPECT_EQ(0, monitor_.getSendTime());
  EXPECT_FALSE(monitor_.isConnected());
  EXPECT_GT(energy->getTodayEnergy(), 0.0f);
}

}  // namespace
