/*
 * Checks and holds the MQTT broker connection. validate walks the keys in a fixed order and
 * returns the first broken rule, so loadFromJsonObject reads only sections whose types are already
 * known, filling absent keys with fallbacks. The whole Connection is replaced in one write, so
 * readers get one consistent copy. getJsonObject produces the file form with the password, and
 * hideSecrets turns that form into what the API returns.
 */
#include "src/settings/MqttSettings.h"

#include <iostream>

#include "src/settings/SettingsJson.h"

const char* const MqttSettings::DEFAULT_BASE_TOPIC = "zephyrix";
const char* const MqttSettings::DEFAULT_DISCOVERY_PREFIX = "homeassistant";

namespace {

const std::size_t MAXIMUM_HOST_BYTES = 253;
const std::size_t MAXIMUM_CREDENTIAL_BYTES = 256;
const std::size_t MAXIMUM_PATH_BYTES = 4096;
const std::size_t MAXIMUM_TOPIC_BYTES = 64;

// ASCII ranges only, so no byte of a multi-byte UTF-8 character counts as a letter or digit.
bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool hasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass, so UTF-8 text in credentials is kept.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string checkBoolean(const Json::Value& section, const char* key) {
  const Json::Value& value = section[key];
  return value.isNull() || value.isBool() ? "" : std::string(key) + " must be true or false";
}

// The text of key (empty when absent), or a reason.
std::string checkText(const Json::Value& section, const char* key, std::size_t maximumBytes, std::string* text) {
  const Json::Value& value = section[key];
  // Cleared first so the caller never keeps the previous key's text after an absent or rejected
  // key.
  text->clear();
  if (value.isNull()) return "";
  if (!value.isString()) return std::string(key) + " must be text";
  *text = value.asString();
  if (text->size() > maximumBytes) {
    return std::string(key) + " must be at most " + std::to_string(maximumBytes) + " bytes";
  }
  if (hasControlCharacters(*text)) return std::string(key) + " must not contain control characters";
  return "";
}

std::string checkHost(const Json::Value& section) {
  std::string host;
  std::string reason = checkText(section, "host", MAXIMUM_HOST_BYTES, &host);
  if (!reason.empty()) return reason;
  for (char c : host) {
    // The ":" lets an IPv6 literal through, while an underscore, a slash or a space fails.
    if (!isLetterOrDigit(c) && c != '.' && c != '-' && c != ':') {
      return "host must be a name or address (letters, digits, \".\", \"-\", \":\")";
    }
  }
  return "";
}

std::string checkPort(const Json::Value& section) {
  const Json::Value& value = section["port"];
  if (value.isNull()) return "";
  // The range test itself is SettingsJson's; an absent port loads as DEFAULT_PORT.
  if (!SettingsJson::isWholeNumberIn(value, 1, 65535)) {
    return "port must be a whole number 1..65535";
  }
  return "";
}

// A topic prefix is published under: no wildcards, no empty level.
std::string checkTopic(const Json::Value& section, const char* key) {
  const Json::Value& value = section[key];
  if (value.isNull()) return "";
  std::string rule = std::string(key) + " must be 1 to 64 letters, digits, \"_\", \"-\" and \"/\" with no empty level";
  if (!value.isString()) return rule;
  std::string topic = value.asString();
  // "a/b" passes, while "", "/a", "a/" and "a//b" fail here. "+" and "#" fail in the character
  // loop below, so no wildcard reaches a published topic.
  if (topic.empty() || topic.size() > MAXIMUM_TOPIC_BYTES || topic.front() == '/' || topic.back() == '/' ||
      topic.find("//") != std::string::npos) {
    return rule;
  }
  for (char c : topic) {
    if (!isLetterOrDigit(c) && c != '_' && c != '-' && c != '/') return rule;
  }
  return "";
}

}  // namespace

bool MqttSettings::Connection::operator==(const Connection& other) const {
  // Every field of Connection takes part, the password included, so a changed password alone makes
  // two copies differ.
  return enabled == other.enabled && host == other.host && port == other.port && username == other.username &&
         password == other.password && useTls == other.useTls && caFile == other.caFile &&
         baseTopic == other.baseTopic && discoveryPrefix == other.discoveryPrefix &&
         allowCommands == other.allowCommands;
}

MqttSettings::MqttSettings(const SettingsLock& lock) : lock_(lock) {}

Json::Value MqttSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["enabled"] = connection_.enabled;
  jsonObject_["host"] = connection_.host;
  jsonObject_["port"] = connection_.port;
  jsonObject_["username"] = connection_.username;
  jsonObject_["password"] = connection_.password;
  jsonObject_["useTls"] = connection_.useTls;
  jsonObject_["caFile"] = connection_.caFile;
  jsonObject_["baseTopic"] = connection_.baseTopic;
  jsonObject_["discoveryPrefix"] = connection_.discoveryPrefix;
  jsonObject_["allowCommands"] = connection_.allowCommands;
  return jsonObject_;
}

std::string MqttSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

std::string MqttSettings::validate(const Json::Value& section) {
  // A missing section is allowed and loads as the factory values.
  if (section.isNull()) return "";
  if (!section.isObject()) return "mqttSettings must be an object";
  std::string reason;
  for (const char* key : {"enabled", "useTls", "allowCommands"}) {
    // Once a reason is set, each later check is skipped, so only the first broken rule is
    // reported.
    if (reason.empty()) reason = checkBoolean(section, key);
  }
  if (reason.empty()) reason = checkHost(section);
  if (reason.empty()) reason = checkPort(section);
  std::string text;
  if (reason.empty()) reason = checkText(section, "username", MAXIMUM_CREDENTIAL_BYTES, &text);
  if (reason.empty()) reason = checkText(section, "password", MAXIMUM_CREDENTIAL_BYTES, &text);
  // This is the last checkText call, so text holds caFile for the path test below; an empty caFile
  // passes that test.
  if (reason.empty()) reason = checkText(section, "caFile", MAXIMUM_PATH_BYTES, &text);
  if (reason.empty() && !text.empty() && text.front() != '/') reason = "caFile must be an absolute path";
  if (reason.empty()) reason = checkTopic(section, "baseTopic");
  if (reason.empty()) reason = checkTopic(section, "discoveryPrefix");
  return reason;
}

int MqttSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  // Checked before reading, so the asBool, asInt and asString calls below see only the types
  // validate allows.
  std::string reason = validate(json);
  if (!reason.empty()) {
    std::cerr << "mqttSettings not used: " << reason << std::endl;
    loadDefaults();
    return -1;
  }
  Connection loaded;
  loaded.enabled = json.get("enabled", false).asBool();
  loaded.host = json.get("host", "").asString();
  // For example, {"enabled": true, "host": "broker"} gives port 1883 and the default base topic
  // and discovery prefix.
  loaded.port = json.get("port", DEFAULT_PORT).asInt();
  loaded.username = json.get("username", "").asString();
  loaded.password = json.get("password", "").asString();
  loaded.useTls = json.get("useTls", false).asBool();
  loaded.caFile = json.get("caFile", "").asString();
  loaded.baseTopic = json.get("baseTopic", DEFAULT_BASE_TOPIC).asString();
  loaded.discoveryPrefix = json.get("discoveryPrefix", DEFAULT_DISCOVERY_PREFIX).asString();
  loaded.allowCommands = json.get("allowCommands", false).asBool();
  setConnection(loaded);
  return 0;
}

int MqttSettings::loadDefaults() {
  setConnection(Connection());
  return 0;
}

void MqttSettings::hideSecrets(Json::Value& mqttSection) {
  if (!mqttSection.isObject()) return;
  // An absent or empty password gives false. The flag is set before the password key is removed.
  mqttSection["passwordSet"] = !mqttSection.get("password", "").asString().empty();
  mqttSection.removeMember("password");
}
