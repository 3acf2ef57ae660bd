// The broker settings: an older file without them runs with the client off,
// every key has its fallback, a section that breaks a rule is not used, and
// the password never leaves through the API's form.
#include <gtest/gtest.h>

#include <string>

#include "src/settings/MqttSettings.h"
#include "src/settings/Settings.h"
#include "tests/settings/SettingsSandbox.h"
#include "support/JsonText.h"

namespace {

// Loading a whole tree applies its zone: only ever on a sandbox.
class MqttSettingsTree : public SettingsSandbox {};

// The connection is enabled before the load, so the result shows the load sets it to a default
// Connection rather than leaving it as it was.
TEST_F(MqttSettingsTree, ATreeWithoutTheSectionLoadsWithTheClientOff) {
  Settings settings;
  MqttSettings::Connection on;
  on.enabled = true;
  on.host = "broker.lan";
  settings.getMqttSettings()->setConnection(on);
  ASSERT_EQ(0, settings.loadFromJsonObject(parseJson(R"({"modbusSettings": {"modbusCommunication": 0}})")));
  MqttSettings::Connection loaded = settings.getMqttSettings()->getConnection();
  EXPECT_TRUE(loaded == MqttSettings::Connection());
  EXPECT_FALSE(loaded.enabled);
  EXPECT_EQ(1883, loaded.port);
  EXPECT_EQ("zephyrix", loaded.baseTopic);
  EXPECT_EQ("homeassistant", loaded.discoveryPrefix);
}

// Equality of the written object with the input shows every key comes back under its own name with
// its value, including a password with a comma, spaces and quotes.
TEST(MqttSettings, EveryKeyLoadsAndIsWrittenBackUnderItsName) {
  const Json::Value section = parseJson(R"({"enabled": true, "host": "10.0.0.2", "port": 8883, "username": "solar",
      "password": "p w,\"q\"", "useTls": true, "caFile": "/etc/ssl/private-ca.pem", "baseTopic": "site-4/roof",
      "discoveryPrefix": "ha", "allowCommands": true})");
  MqttSettings settings;
  ASSERT_EQ(0, settings.loadFromJsonObject(section));
  EXPECT_EQ(section, settings.getJsonObject());
  MqttSettings::Connection loaded = settings.getConnection();
  EXPECT_EQ(8883, loaded.port);
  EXPECT_EQ("p w,\"q\"", loaded.password);
}

// validate returns "" or a reason containing the field, and loadFromJsonObject returns 0 or -1 to
// match. Each load starts from an enabled connection, and after a refusal the client is off.
TEST(MqttSettings, RulesNameTheFieldAndABrokenSectionIsNotUsed) {
  struct Case {
    const char* section;
    const char* field;  // nullptr: accepted
  };
  // Ports run from 1 to 65535; 0, 65536, the 64-bit maximum, a fraction and a string are refused.
  // Flags must be JSON booleans, not a string or 1. A host with a space or semicolon is refused,
  // while an IPv6 literal is taken; caFile must be an absolute path. baseTopic may not be empty,
  // hold # or +, or start with a slash; discoveryPrefix may not end with a slash or hold two in a
  // row.
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"host": "broker-1.example.org", "port": 1})", nullptr},
      {R"({"host": "fe80::1", "port": 65535})", nullptr},
      {R"({"baseTopic": "a/b_c/d-e"})", nullptr},
      {R"({"enabled": "true"})", "enabled"},
      {R"({"allowCommands": 1})", "allowCommands"},
      {R"({"useTls": null, "port": 0})", "port"},
      {R"({"port": 65536})", "port"},
      {R"({"port": 18446744073709551615})", "port"},
      {R"({"port": 1883.5})", "port"},
      {R"({"port": "1883"})", "port"},
      {R"({"host": "broker lan"})", "host"},
      {R"({"host": "a;rm -rf"})", "host"},
      {R"({"host": 17})", "host"},
      {R"({"username": "a\nb"})", "username"},
      {R"({"password": "\u0000"})", "password"},
      {R"({"caFile": "ca.pem"})", "caFile"},
      {R"({"baseTopic": ""})", "baseTopic"},
      {R"({"baseTopic": "a/#"})", "baseTopic"},
      {R"({"baseTopic": "a/+/b"})", "baseTopic"},
      {R"({"baseTopic": "/a"})", "baseTopic"},
      {R"({"discoveryPrefix": "ha//x"})", "discoveryPrefix"},
      {R"({"discoveryPrefix": "ha/"})", "discoveryPrefix"},
      {R"([])", "mqttSettings"},
  };
  for (const Case& c : cases) {
    Json::Value section = parseJson(c.section);
    std::string reason = MqttSettings::validate(section);
    MqttSettings settings;
    MqttSettings::Connection on;
    on.enabled = true;
    settings.setConnection(on);
    int loaded = settings.loadFromJsonObject(section);
    if (c.field == nullptr) {
      EXPECT_EQ("", reason) << c.section;
      EXPECT_EQ(0, loaded) << c.section;
    } else {
      EXPECT_NE(std::string::npos, reason.find(c.field)) << c.section << " -> " << reason;
      EXPECT_EQ(-1, loaded) << c.section;
      EXPECT_FALSE(settings.getConnection().enabled) << c.section;
    }
  }
  // Limits on length: the longest accepted, one more refused.
  Json::Value section(Json::objectValue);
  // Each key is set alone at its limit, then one byte over, then removed, so the next key is
  // checked on its own.
  for (auto [key, bytes] : {std::pair<const char*, std::size_t>{"host", 253}, {"username", 256},
                            {"password", 256}, {"baseTopic", 64}}) {
    section[key] = std::string(bytes, 'a');
    EXPECT_EQ("", MqttSettings::validate(section)) << key;
    section[key] = std::string(bytes + 1, 'a');
    EXPECT_NE(std::string::npos, MqttSettings::validate(section).find(key)) << key;
    section.removeMember(key);
  }
}

// hideSecrets drops the password; passwordSet reads true only for a non-empty one, and for the
// empty password it reads false whether the key is absent or false.
TEST(MqttSettings, TheApiFormTellsWhetherAPasswordIsSetButNeverWhichOne) {
  for (const char* password : {"", "secret"}) {
    MqttSettings settings;
    MqttSettings::Connection connection;
    connection.password = password;
    settings.setConnection(connection);
    Json::Value form = settings.getJsonObject();
    MqttSettings::hideSecrets(form);
    EXPECT_FALSE(form.isMember("password"));
    EXPECT_EQ(std::string(password).empty(), !form["passwordSet"].asBool());
  }
}

}  // namespace
