// The MQTT worker against a real mosquitto broker on 127.0.0.1: it waits for
// a broker that is not there yet, follows settings changed under it, and says
// "offline" where it leaves. Virtual time runs 20 times as fast, so the
// back-off and the state interval pass quickly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/VirtualClock.h"
#include "src/app/Zephyrix.h"
#include "src/links/MqttThread.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"
#include "support/Sandbox.h"

namespace {

const auto WAIT = std::chrono::seconds(60);

int freePort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

// Debian's mosquitto on 127.0.0.1, without persistence.
class Broker {
 public:
  Broker(const std::string& directory, int port) : port_(port), config_(directory + "/mosquitto.conf") {
    writeWholeFile(config_, "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\npersistence false\n");
  }
  ~Broker() { stop(); }

  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("mosquitto", "mosquitto", "-c", config_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(accepts(port_)) << "mosquitto did not start";
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The retained message of a topic as mosquitto_sub shows it; "" if none
  // arrives within a second.
  std::string retained(const std::string& topic) const {
    std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic +
                          "' -C 1 -W 1 --retained-only 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Waits until the topic's retained message satisfies the check.
  template <typename Check>
  std::string waitForRetained(const std::string& topic, Check check) const {
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    std::string text = retained(topic);
    while (!check(text) && std::chrono::steady_clock::now() < deadline) text = retained(topic);
    return text;
  }

 private:
  int port_;
  std::string config_;
  pid_t pid_ = -1;
};

class MqttThreadTest : public ::testing::Test {
 protected:
  MqttThreadTest() : clock_(1781949600, VirtualClock::Mode::SCALED, 20.0), port_(freePort()) {
    setCurrentClock(&clock_);
    // As on the board, application objects are never destroyed; kept
    // reachable for the leak checker.
    static std::vector<Zephyrix*>* const built = new std::vector<Zephyrix*>();
    built->push_back(new Zephyrix());
    application = built->back();
    application->restoreState();
  }
  ~MqttThreadTest() override {
    // A test that stopped early leaves no worker on the clock.
    application->getMqttThread()->shutdown();
    application = nullptr;
    setCurrentClock(nullptr);
  }

  void configure(const std::string& baseTopic) {
    MqttSettings::Connection connection;
    connection.enabled = true;
    connection.host = "127.0.0.1";
    connection.port = port_;
    connection.baseTopic = baseTopic;
    application->getSettings()->getMqttSettings()->setConnection(connection);
  }

  BoardSandbox sandbox_;
  VirtualClock clock_;
  int port_;
  TempDirectory brokerDirectory_;
  Broker broker_{brokerDirectory_.path(), port_};
};

TEST_F(MqttThreadTest, WaitsForTheBrokerFollowsTheSettingsAndLeavesOffline) {
  MqttThread* mqtt = application->getMqttThread();
  configure("site-a");
  mqtt->run();
  // No broker yet: the worker keeps trying, and says why it is not connected.
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (mqtt->getStatusJson()["lastError"].asString().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(mqtt->isConnected());
  EXPECT_NE("", mqtt->getStatusJson()["lastError"].asString());

  ASSERT_NO_FATAL_FAILURE(broker_.start());
  std::string deviceId = mqtt->getStatusJson()["deviceId"].asString();
  ASSERT_FALSE(deviceId.empty());
  auto online = [](const std::string& text) { return text == "online"; };
  auto offline = [](const std::string& text) { return text == "offline"; };
  EXPECT_EQ("online", broker_.waitForRetained("site-a/" + deviceId + "/availability", online));
  std::string state = broker_.waitForRetained("site-a/" + deviceId + "/state",
                                              [](const std::string& text) { return !text.empty(); });
  EXPECT_NE(std::string::npos, state.find("\"temperatures\":{\"T1\":")) << state;

  // Readers on other threads while the settings move the client elsewhere.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) mqtt->getStatusJson();
  });
  configure("site-b");
  EXPECT_EQ("online", broker_.waitForRetained("site-b/" + deviceId + "/availability", online));
  EXPECT_EQ("offline", broker_.waitForRetained("site-a/" + deviceId + "/availability", offline));
  reading.store(false);
  reader.join();
  EXPECT_TRUE(mqtt->getStatusJson()["connected"].asBool());
  EXPECT_GE(mqtt->getConnectCount(), 2u);

  mqtt->shutdown();
  EXPECT_EQ("offline", broker_.waitForRetained("site-b/" + deviceId + "/availability", offline));
  EXPECT_FALSE(mqtt->isConnected());
}

}  // namespace
