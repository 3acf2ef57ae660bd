/*
 * Runs an MQTT client on its own worker thread. The client mirrors the controller's state to a
 * broker and accepts override commands. The loop in onStartHandler runs pass() every 500 ms, or
 * sooner when shutdown() writes to the wake pipe. Each pass rereads the settings, opens or closes
 * the mosquitto client to match them, starts connection attempts with a growing back-off, drives
 * the library with a non-blocking loop call and publishes discovery and state. The library's
 * static callbacks fire inside that loop call on the worker and find the object through the user
 * pointer given to mosquitto_new. Status strings read by other threads sit behind statusMutex_,
 * flags and counters are atomics, and the other members belong to the worker alone.
 */
#include "src/links/MqttThread.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/links/MqttState.h"
#include "src/network/Network.h"
#include "src/network/NetworkInterface.h"
#include "src/settings/Settings.h"

namespace {

// These are the payloads of the retained availability topic; OFFLINE is also the last will, whose
// length is passed as 7 in open().
const char* const ONLINE = "online";
const char* const OFFLINE = "offline";
// Trusted roots when TLS is on without a private CA.
const char* const SYSTEM_CA_DIRECTORY = "/etc/ssl/certs";
const int QOS = 1;

// mosquitto_lib_init runs once per process, however many MqttThread objects are built.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// For MOSQ_ERR_ERRNO a fixed text is used instead of the library's.
std::string errorText(int rc) { return rc == MOSQ_ERR_ERRNO ? std::string("system error") : mosquitto_strerror(rc); }

}  // namespace

MqttThread::MqttThread() {
  initialiseLibrary();
  // The pipe is non-blocking so shutdown() never stalls on its write. If pipe2 fails, both ends
  // become -1 and the worker falls back to plain sleeping, so a shutdown then waits up to one
  // PASS_INTERVAL.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe_[0] = wakePipe_[1] = -1;
  }
}

MqttThread::~MqttThread() {
  if (client_ != nullptr) mosquitto_destroy(client_);
  for (int fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
  }
}

// This is read by currentSettings() on every pass, so it selects the broker and turns the client
// on even when the settings have MQTT disabled.
void MqttThread::overrideBroker(const std::string& host, int port) { brokerOverride_ = std::make_pair(host, port); }

void MqttThread::shutdown() {
  // The flag is set before the wake byte is written, so the woken worker sees it at the loop test
  // and leaves through close().
  stopRequested_.store(true);
  if (wakePipe_[1] >= 0) {
    char wake = 1;
    ssize_t ignored = ::write(wakePipe_[1], &wake, 1);
    (void)ignored;
  }
  // This returns only after onStartHandler has finished, so when connected, "offline" has been
  // handed to the broker by then.
  waitUntilFinish();
}

time_t MqttThread::now() const { return currentClock().nowSeconds(); }

MqttSettings::Connection MqttThread::currentSettings() const {
  MqttSettings::Connection settings = application->getSettings()->getMqttSettings()->getConnection();
  // Only host, port and enabled are replaced; credentials, TLS and topics still come from the
  // stored settings.
  if (brokerOverride_) {
    settings.enabled = true;
    settings.host = brokerOverride_->first;
    settings.port = brokerOverride_->second;
  }
  return settings;
}

// Lower-cases the hex digits of the wired MAC and drops the rest, so "AA:BB:CC:11:22:33" gives the
// device id "aabbcc112233". The client id and every topic are built from that id.
HomeAssistantDiscovery::Identity MqttThread::makeIdentity(const MqttSettings::Connection& settings) const {
  HomeAssistantDiscovery::Identity identity;
  Network* network = application->getNetwork();
  for (char c : network->getEthernetNetworkInterface()->getMacAddress()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      identity.deviceId += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (identity.deviceId.empty()) identity.deviceId = "unknown";
  identity.baseTopic = settings.baseTopic;
  identity.discoveryPrefix = settings.discoveryPrefix;
  identity.model = "Solar thermal controller";
  identity.softwareVersion = Zephyrix::VERSION;
  std::string address = network->getPrimaryNetworkInterface()->getIpAddress();
  if (!address.empty()) identity.configurationUrl = "http://" + address + ":" + std::to_string(webPort_) + "/";
  return identity;
}

// Each iteration runs one pass, then waits for the wake byte or PASS_INTERVAL, whichever comes
// first. The close() after the loop runs on the worker, the only thread that touches the client.
void MqttThread::onStartHandler() {
  while (!stopRequested_.load()) {
    pass();
    if (wakePipe_[0] >= 0) {
      currentClock().waitForInput(wakePipe_[0], PASS_INTERVAL);
    } else {
      currentClock().sleepFor(PASS_INTERVAL);
    }
  }
  close();
}

void MqttThread::pass() {
  MqttSettings::Connection settings = currentSettings();
  bool wanted = settings.enabled && !settings.host.empty();
  // Any change in the connection settings, compared as a whole against active_, tears the client
  // down. It is reopened with the new settings later in this same pass; a port changed from 1883
  // to 8883 reconnects at once.
  if (client_ != nullptr && (!wanted || settings != active_)) {
    close();
  }
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    enabled_ = settings.enabled;
    // Host "broker" and port 1883 give "broker:1883"; an empty host gives "".
    broker_ = settings.host.empty() ? "" : settings.host + ":" + std::to_string(settings.port);
  }
  if (!wanted) {
    // Disabled clears the last error, while enabled without a host records it.
    setLastError(settings.enabled ? "no broker host set" : "");
    return;
  }
  if (client_ == nullptr) {
    open(settings);
    // open() failed and recorded why; the next pass, 500 ms later, tries again.
    if (client_ == nullptr) return;
  }
  // nextAttempt_, on the controller's clock, spaces the attempts, so a broker that is down is not
  // retried on every pass.
  if (!connected_.load() && now() >= nextAttempt_) {
    tryConnect();
  }
  // The timeout of 0 keeps the pass from blocking. MOSQ_ERR_NO_CONN only means no connection yet
  // and is not treated as a loss. The callbacks run inside this call.
  int rc = mosquitto_loop(client_, 0, 1);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    connectionLost(errorText(rc));
  }
  // onConnect only raises this flag; the publishing that follows a connect happens here, outside
  // the library's callback.
  if (justConnected_) {
    justConnected_ = false;
    afterConnect();
  }
  if (connected_.load()) {
    publishState(false);
  }
}

// active_ and identity_ take the new settings even if creation fails; client_ then stays null.
void MqttThread::open(const MqttSettings::Connection& settings) {
  active_ = settings;
  identity_ = makeIdentity(settings);
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    deviceId_ = identity_.deviceId;
  }
  std::string clientId = "zephyrix-" + identity_.deviceId;
  // Passing true starts a clean session, and this is passed as user data so that the static
  // callbacks can reach the object.
  mosquitto* client = mosquitto_new(clientId.c_str(), true, this);
  if (client == nullptr) {
    setLastError("cannot create the MQTT client");
    return;
  }
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  std::string availability = HomeAssistantDiscovery::availabilityTopic(identity_);
  // The broker publishes this retained "offline" if the connection drops without a clean
  // disconnect.
  int rc = mosquitto_will_set(client, availability.c_str(), 7, OFFLINE, QOS, true);
  if (rc == MOSQ_ERR_SUCCESS && !settings.username.empty()) {
    rc = mosquitto_username_pw_set(client, settings.username.c_str(),
                                   settings.password.empty() ? nullptr : settings.password.c_str());
  }
  // A configured CA file, resolved under the system root, is used on its own; without one, the
  // system certificate directory is trusted instead.
  if (rc == MOSQ_ERR_SUCCESS && settings.useTls) {
    std::string caFile = settings.caFile.empty() ? "" : BlackLib::systemPath(settings.caFile);
    std::string caDirectory = BlackLib::systemPath(SYSTEM_CA_DIRECTORY);
    rc = mosquitto_tls_set(client, caFile.empty() ? nullptr : caFile.c_str(),
                           caFile.empty() ? caDirectory.c_str() : nullptr, nullptr, nullptr, nullptr);
  }
  // Any failed option step destroys the half-configured client, so client_ is only ever assigned a
  // client whose options were all set.
  if (rc != MOSQ_ERR_SUCCESS) {
    setLastError("settings not usable: " + errorText(rc));
    mosquitto_destroy(client);
    return;
  }
  mosquitto_connect_callback_set(client, &MqttThread::onConnect);
  mosquitto_disconnect_callback_set(client, &MqttThread::onDisconnect);
  mosquitto_message_callback_set(client, &MqttThread::onMessage);
  client_ = client;
  attempted_ = false;
  nextAttempt_ = 0;
  // A new client starts with a 1 s back-off, and nextAttempt_ 0 makes its first attempt due at
  // once.
  retryDelay_ = FIRST_RETRY_SECONDS;
}

void MqttThread::close() {
  if (client_ == nullptr) return;
  if (connected_.load()) {
    // At QoS 0 the message goes straight out ahead of the disconnect; at
    // QoS 1 it could wait behind the in-flight window (the discovery burst
    // after a reconnect fills it) and be dropped with the connection.
    std::string topic = HomeAssistantDiscovery::availabilityTopic(identity_);
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(std::strlen(OFFLINE)), OFFLINE, 0, true);
    mosquitto_disconnect(client_);
    // The disconnect goes out with whatever is still queued before it.
    for (int i = 0; i < 10 && mosquitto_want_write(client_); ++i) {
      // At most 10 rounds of up to 100 ms each, about a second, are spent while the library still
      // has bytes to write; any error ends the flush early.
      if (mosquitto_loop(client_, 100, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  connected_.store(false);
  mosquitto_destroy(client_);
  client_ = nullptr;
  // Clearing this makes the next client announce every discovery config again.
  announced_.clear();
}

// Attempts fall at t, t+1, t+3, t+7, t+15 and so on, until the gaps reach the 60 s cap;
// afterConnect resets the delay to 1 s. Success here only means the asynchronous attempt started;
// the outcome arrives through onConnect.
void MqttThread::tryConnect() {
  // The first attempt gives the client its broker; later ones reuse it.
  int rc = attempted_ ? mosquitto_reconnect_async(client_)
                      : mosquitto_connect_async(client_, active_.host.c_str(), active_.port, KEEPALIVE_SECONDS);
  attempted_ = true;
  nextAttempt_ = now() + retryDelay_;
  retryDelay_ = std::min(retryDelay_ * 2, LAST_RETRY_SECONDS);
  // A failed start only records the error, and the next attempt waits for nextAttempt_.
  if (rc != MOSQ_ERR_SUCCESS) {
    setLastError("cannot reach " + active_.host + ":" + std::to_string(active_.port) + ": " + errorText(rc));
  }
}

void MqttThread::connectionLost(const std::string& reason) {
  // Both a loop error and onDisconnect may report the same loss; the exchange prints it only once,
  // while the last error is recorded every time.
  if (connected_.exchange(false)) {
    std::cout << "MQTT connection lost: " << reason << std::endl;
  }
  setLastError(reason);
}

void MqttThread::afterConnect() {
  connects_.fetch_add(1, std::memory_order_relaxed);
  retryDelay_ = FIRST_RETRY_SECONDS;
  setLastError("");
  std::cout << "MQTT connected to " << active_.host << ":" << active_.port << std::endl;
  publish(HomeAssistantDiscovery::availabilityTopic(identity_), ONLINE, true);
  // Without allowCommands nothing is subscribed, so command messages never arrive.
  if (active_.allowCommands) {
    mosquitto_subscribe(client_, nullptr, HomeAssistantDiscovery::commandTopic(identity_).c_str(), QOS);
  }
  // A broker that restarted without persistence lost the retained messages.
  announced_.clear();
  // The map has just been cleared, so this forced publish resends every discovery config along
  // with the state.
  publishState(true);
}

// Operation status 2, override on and three relays closed, open, open give "2+100".
std::string MqttThread::liveSignature() {
  std::string signature = std::to_string(application->getOperationStatus());
  signature += application->getOverrideController()->isEnabled() ? "+" : "-";
  for (int i = 0; i < application->getNumberOfRelays(); ++i) {
    signature += application->getRelay(i)->isClosed() ? "1" : "0";
  }
  return signature;
}

void MqttThread::publishState(bool force) {
  std::string signature = liveSignature();
  // A publish is skipped only when it is not forced, the signature is unchanged and the 10 s
  // interval has not passed. A relay change is therefore published on the next pass; otherwise the
  // state goes out every 10 s.
  if (!force && signature == lastSignature_ && now() < nextState_) return;
  lastSignature_ = signature;
  nextState_ = now() + STATE_INTERVAL_SECONDS;
  const auto start = std::chrono::steady_clock::now();
  Json::Value state = application->getFacade()->getStateDocumentHandler();
  // The entities follow what the state document holds: new ones are
  // announced, vanished ones withdrawn (an empty retained config).
  std::map<std::string, std::string> configs = HomeAssistantDiscovery::configMessages(identity_, state);
  // Topics announced last time but missing now get an empty retained payload, which withdraws the
  // entity.
  for (const auto& entry : announced_) {
    if (configs.count(entry.first) == 0) publish(entry.first, "", true);
  }
  // Only new or changed configs are sent, so an unchanged state document adds no discovery
  // traffic.
  for (const auto& entry : configs) {
    auto previous = announced_.find(entry.first);
    if (previous == announced_.end() || previous->second != entry.second) publish(entry.first, entry.second, true);
  }
  announced_ = configs;
  publish(HomeAssistantDiscovery::stateTopic(identity_), MqttState::toText(state), true);
  // The time measured covers building the document, the discovery diff and handing the state to
  // the client, not delivery.
  long long took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  lastPublishMicroseconds_.store(took);
  // Only this thread writes it.
  if (took > maxPublishMicroseconds_.load()) maxPublishMicroseconds_.store(took);
}

bool MqttThread::publish(const std::string& topic, const std::string& payload, bool retain) {
  int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), QOS,
                             retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    setLastError("publish failed: " + errorText(rc));
    return false;
  }
  // This counts publishes the library accepted, not ones the broker confirmed.
  published_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The checks run in this order: null or empty, over MAX_COMMAND_BYTES, NUL byte, then the strict
// parse. Every failure returns a null value with the reason in *error.
Json::Value MqttThread::parseCommand(const char* payload, int length, std::string* error) {
  if (payload == nullptr || length <= 0) {
    *error = "empty command: a JSON object is needed";
    return Json::Value();
  }
  if (length > MAX_COMMAND_BYTES) {
    *error = "command longer than " + std::to_string(MAX_COMMAND_BYTES) + " bytes";
    return Json::Value();
  }
  // The parser takes a NUL byte for the end of the text: whatever follows
  // would go unchecked.
  if (std::memchr(payload, '\0', static_cast<std::size_t>(length)) != nullptr) {
    *error = "invalid JSON: the command holds a NUL byte";
    return Json::Value();
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["collectComments"] = false;
  // Nesting deeper than MAX_COMMAND_DEPTH (8) makes the reader throw, which the catch below turns
  // into an error.
  builder["stackLimit"] = MAX_COMMAND_DEPTH;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  try {
    // Only the first line of the parser's message is kept.
    if (!reader->parse(payload, payload + length, &document, &errors)) {
      *error = "invalid JSON: " + errors.substr(0, errors.find('\n'));
      return Json::Value();
    }
  } catch (const Json::Exception& tooDeep) {
    *error = std::string("invalid JSON: ") + tooDeep.what();
    return Json::Value();
  }
  // Valid JSON that is not an object, such as [1] or true, is refused.
  if (!document.isObject()) {
    *error = "invalid JSON: the command must be an object";
    return Json::Value();
  }
  return document;
}

void MqttThread::handleCommand(const mosquitto_message& message) {
  // Messages on any other topic are ignored without a reply; every command-topic message gets
  // exactly one non-retained result.
  if (message.topic == nullptr || HomeAssistantDiscovery::commandTopic(identity_) != message.topic) return;
  Json::Value result(Json::objectValue);
  std::string error;
  Json::Value command = parseCommand(static_cast<const char*>(message.payload), message.payloadlen, &error);
  if (error.empty()) {
    try {
      // std::invalid_argument is a refusal whose text is returned as it stands. Any other
      // exception is prefixed and also logged.
      Json::Value status = application->getFacade()->postOverrideHandler(command);
      // The value comes from the status's "Override" and is false when that is absent.
      result["override"] = status.get("Override", false).asBool();
    } catch (const std::invalid_argument& refusal) {
      error = refusal.what();
    } catch (const std::exception& failure) {
      // Nothing may leave through the broker library's callback: it would
      // end the controller.
      error = std::string("the command failed: ") + failure.what();
      std::cerr << "ERROR: MQTT override command failed: " << failure.what() << std::endl;
    }
  }
  // A success gives {"ok":true,"override":true}; a refusal gives {"ok":false,"error":"..."}.
  result["ok"] = error.empty();
  if (error.empty()) {
    commandsApplied_.fetch_add(1, std::memory_order_relaxed);
  } else {
    result["error"] = error;
    commandsRefused_.fetch_add(1, std::memory_order_relaxed);
  }
  publish(HomeAssistantDiscovery::resultTopic(identity_), MqttState::toText(result), false);
}

void MqttThread::onConnect(mosquitto*, void* self, int rc) {
  auto* thread = static_cast<MqttThread*>(self);
  // For a refused connection the CONNACK text is recorded and connected_ stays false; the next
  // attempt follows the back-off.
  if (rc != 0) {
    thread->setLastError(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
    return;
  }
  thread->connected_.store(true);
  thread->justConnected_ = true;
}

void MqttThread::onDisconnect(mosquitto*, void* self, int rc) {
  auto* thread = static_cast<MqttThread*>(self);
  // An rc of 0 follows a disconnect the client asked for, so no error is recorded.
  if (rc != 0) {
    thread->connectionLost("connection lost");
  } else {
    thread->connected_.store(false);
  }
}

void MqttThread::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  if (message != nullptr) static_cast<MqttThread*>(self)->handleCommand(*message);
}

void MqttThread::setLastError(const std::string& error) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  lastError_ = error;
}

// The four guarded strings are read together under one lock. The connected flag and the counters
// are read afterwards one by one, so they may belong to a slightly later moment.
Json::Value MqttThread::getStatusJson() const {
  Json::Value status(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status["enabled"] = enabled_;
    status["broker"] = broker_;
    status["lastError"] = lastError_;
    status["deviceId"] = deviceId_;
  }
  status["connected"] = connected_.load();
  status["connects"] = static_cast<Json::UInt64>(getConnectCount());
  status["lastPublishMicroseconds"] = static_cast<Json::Int64>(lastPublishMicroseconds_.load());
  status["maxPublishMicroseconds"] = static_cast<Json::Int64>(maxPublishMicroseconds_.load());
  status["published"] = static_cast<Json::UInt64>(getPublishedCount());
  status["commandsApplied"] = static_cast<Json::UInt64>(getCommandsApplied());
  status["commandsRefused"] = static_cast<Json::UInt64>(getCommandsRefused());
  return status;
}
