#ifndef ZEPHYRIX_MQTTSETTINGS_H
#define ZEPHYRIX_MQTTSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"

// "mqttSettings": the broker the controller reports to (Home Assistant and
// fleets read it there). Off unless enabled; a file without the section loads
// as off. The password is write-only: it is kept in the settings file but the
// API never sends it back.
class MqttSettings {
 public:
  static const int DEFAULT_PORT = 1883;
  static const char* const DEFAULT_BASE_TOPIC;        // "zephyrix"
  static const char* const DEFAULT_DISCOVERY_PREFIX;  // "homeassistant"

  // Everything the client needs to connect, read as one consistent copy.
  struct Connection {
    bool enabled = false;
    std::string host;
    int port = DEFAULT_PORT;
    std::string username;
    std::string password;
    bool useTls = false;
    std::string caFile;
    std::string baseTopic = DEFAULT_BASE_TOPIC;
    std::string discoveryPrefix = DEFAULT_DISCOVERY_PREFIX;
    bool allowCommands = false;

    bool operator==(const Connection& other) const;
    bool operator!=(const Connection& other) const { return !(*this == other); }
  };

  explicit MqttSettings(const SettingsLock& lock = SettingsLock());
  MqttSettings(const MqttSettings&) = delete;
  MqttSettings& operator=(const MqttSettings&) = delete;

  Connection getConnection() const { return lock_.read(connection_); }
  void setConnection(const Connection& connection) { lock_.write(connection_, connection); }

  // With the password: this is the form of the settings file.
  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Every key has a fallback. A section that breaks a rule of validate()
  // loads as the factory values (off) and returns -1.
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

  // "" when the section may be used, else one line naming the field and the
  // rule: booleans for the switches; host at most 253 bytes of letters,
  // digits, ".", "-" and ":"; port 1..65535; user name, password and CA file
  // at most 256 bytes (the CA file 4096, an absolute path) without control
  // characters; topics 1..64 bytes of letters, digits, "_", "-" and "/" with
  // no empty level. An absent key counts as its fallback.
  static std::string validate(const Json::Value& section);

  // The settings document as the API sends it: the password replaced by
  // "passwordSet" (whether one is stored).
  static void hideSecrets(Json::Value& mqttSection);

 private:
  Json::Value jsonObject_;
  Connection connection_;
  SettingsLock lock_;
};

#endif
