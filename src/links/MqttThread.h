#ifndef ZEPHYRIX_MQTTTHREAD_H
#define ZEPHYRIX_MQTTTHREAD_H

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hal/BlackThread.h"
#include "src/links/HomeAssistantDiscovery.h"
#include "src/settings/MqttSettings.h"

struct mosquitto;
struct mosquitto_message;

// The MQTT client: reports the controller to the broker its owner runs
// (Home Assistant discovery, a retained state document every 10 s and at
// every relay or status change, availability with a last will) and, when the
// settings allow it, takes override commands. All network work happens on
// this worker, without blocking calls: the control and sampling threads never
// wait on the broker. It follows the settings as they change and reconnects
// with a back-off of 1 s doubling to 60 s, on the controller's clock.
class MqttThread : public BlackLib::BlackThread {
 public:
  static constexpr std::chrono::milliseconds PASS_INTERVAL{500};
  static constexpr time_t STATE_INTERVAL_SECONDS = 10;
  static constexpr time_t FIRST_RETRY_SECONDS = 1;
  static constexpr time_t LAST_RETRY_SECONDS = 60;
  static constexpr int KEEPALIVE_SECONDS = 30;
  // A command longer than this is refused unread.
  static constexpr int MAX_COMMAND_BYTES = 4096;
  static constexpr int MAX_COMMAND_DEPTH = 8;

  MqttThread();
  // The thread must have ended (shutdown()) or never run.
  ~MqttThread() override;
  MqttThread(const MqttThread&) = delete;
  MqttThread& operator=(const MqttThread&) = delete;

  // A broker on the command line (the simulator): the client runs against it
  // whatever the settings say. Before run().
  void overrideBroker(const std::string& host, int port);
  // The web port the device's configuration link points at. Before run().
  void setWebPort(int port) { webPort_ = port; }

  // The orderly stop: "offline" is published, the connection closed, and the
  // thread ends; returns once it has. Wakes the worker at once, whatever the
  // clock.
  void shutdown();

  // The connection as the settings page shows it (the "test connection"
  // result): enabled, broker, connected, lastError, device id, counters and
  // the wall time of the last state publish.
  Json::Value getStatusJson() const;
  unsigned long long getPublishedCount() const { return published_.load(std::memory_order_relaxed); }
  // Wall time of the last and of the longest state publish (the state
  // document built, discovery changes and the state handed to the client).
  long long getLastPublishMicroseconds() const { return lastPublishMicroseconds_.load(); }
  long long getMaxPublishMicroseconds() const { return maxPublishMicroseconds_.load(); }
  unsigned long long getConnectCount() const { return connects_.load(std::memory_order_relaxed); }
  unsigned long long getCommandsApplied() const { return commandsApplied_.load(std::memory_order_relaxed); }
  unsigned long long getCommandsRefused() const { return commandsRefused_.load(std::memory_order_relaxed); }
  bool isConnected() const { return connected_.load(); }

  // An override command's payload as a JSON object; null with the reason in
  // error otherwise. Hostile input: size and depth are bounded while parsing.
  static Json::Value parseCommand(const char* payload, int length, std::string* error);

 protected:
  void onStartHandler() override;

 private:
  MqttSettings::Connection currentSettings() const;
  HomeAssistantDiscovery::Identity makeIdentity(const MqttSettings::Connection& settings) const;
  // One pass: follow the settings, connect when due, exchange, publish.
  void pass();
  void open(const MqttSettings::Connection& settings);
  // Publishes "offline" (when connected) and drops the client.
  void close();
  void tryConnect();
  void afterConnect();
  void publishState(bool force);
  bool publish(const std::string& topic, const std::string& payload, bool retain);
  void handleCommand(const mosquitto_message& message);
  void connectionLost(const std::string& reason);
  // The relays, the operation status and the override: a change makes a
  // state publish due at once.
  static std::string liveSignature();
  void setLastError(const std::string& error);
  time_t now() const;

  static void onConnect(mosquitto* client, void* self, int rc);
  static void onDisconnect(mosquitto* client, void* self, int rc);
  static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);

  std::optional<std::pair<std::string, int>> brokerOverride_;
  int webPort_ = 9090;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopRequested_{false};

  // Worker thread only.
  mosquitto* client_ = nullptr;
  MqttSettings::Connection active_;
  HomeAssistantDiscovery::Identity identity_;
  bool justConnected_ = false;
  bool attempted_ = false;
  time_t nextAttempt_ = 0;
  time_t retryDelay_ = FIRST_RETRY_SECONDS;
  time_t nextState_ = 0;
  std::string lastSignature_;
  std::map<std::string, std::string> announced_;

  std::atomic<bool> connected_{false};
  std::atomic<unsigned long long> published_{0};
  std::atomic<unsigned long long> connects_{0};
  std::atomic<unsigned long long> commandsApplied_{0};
  std::atomic<unsigned long long> commandsRefused_{0};
  // Wall time of the last state publish (snapshot, discovery, state).
  std::atomic<long long> lastPublishMicroseconds_{0};
  std::atomic<long long> maxPublishMicroseconds_{0};
  mutable std::mutex statusMutex_;  // guards the fields below
  std::string lastError_;
  std::string broker_;
  std::string deviceId_;
  bool enabled_ = false;
};

#endif
