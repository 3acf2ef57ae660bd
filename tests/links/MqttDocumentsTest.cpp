// What the MQTT client and /metrics publish, built from status snapshots: the
// state document names just what the status shows, Home Assistant gets one
// entity per member and nothing more, hostile commands and names are bounded
// and escaped.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "src/api/PrometheusMetrics.h"
#include "src/links/HomeAssistantDiscovery.h"
#include "src/links/MqttState.h"
#include "src/links/MqttThread.h"
#include "support/JsonText.h"

namespace {

// A status as the REST route gives it: six temperatures, the VFS flow; the
// caller adds what its system fits.
Json::Value baseStatus() {
  // The temperature array key is spelled as the status gives it. 151.23456 and 3.14159 test
  // rounding to hundredths.
  return parseJson(R"({"Time": "2026/06/21 12:00:00", "statusMessage": "Solar differential operation ACTIVE",
      "TempertaureSensors": [{"name": "Collector", "value": 151.23456}, {"name": "Tank", "value": 98.5},
        {"name": "T3", "value": 70}, {"name": "T4", "value": 70}, {"name": "T5", "value": 70},
        {"name": "T6", "value": 70}],
      "FlowSensors": [{"name": "VFS Flow", "value": 3.14159, "units": "GPM"}],
      "Relays": [{"name": "Solar", "value": "ON"}, {"name": "Relay 2", "value": "OFF"},
        {"name": "Gas", "value": "OFF"}],
      "Override": false})");
}

// The fields are positional: the device id used in topics and identifiers, the state topic prefix,
// the discovery prefix, the device name, the software version and the configuration link.
HomeAssistantDiscovery::Identity identity() {
  return {"025a58000001", "zephyrix", "homeassistant", "Solar thermal controller", "5.20", "http://10.0.0.5:9090/"};
}

// "# HELP ..."/"# TYPE ..." or a sample: name, optional {labels} with
// quoted values, a blank and a number.
bool isMetricsLine(const std::string& line) {
  // Help and type lines are accepted on their prefix alone.
  if (line.rfind("# HELP zephyrix_", 0) == 0 || line.rfind("# TYPE zephyrix_", 0) == 0) return true;
  std::size_t i = 0;
  while (i < line.size() && (std::islower(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (i == 0) return false;
  if (i < line.size() && line[i] == '{') {
    bool quoted = false;
    // '"' toggles quoting, and inside quotes a backslash skips the next character, so an escaped
    // quote does not end the value; '}' ends the labels only outside quotes.
    for (++i; i < line.size() && (quoted || line[i] != '}'); ++i) {
      if (quoted && line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      }
    }
    // Labels that are never closed make the line invalid.
    if (i >= line.size()) return false;
    ++i;
  }
  // Exactly one space must follow, then a non-empty value.
  if (i >= line.size() || line[i] != ' ' || i + 1 >= line.size()) return false;
  const char* value = line.c_str() + i + 1;
  char* end = nullptr;
  std::strtod(value, &end);
  // strtod must use up the rest of the line, so "151.23" passes and "1 x" fails.
  return *end == '\0';
}

std::set<std::string> topics(const std::map<std::string, std::string>& messages) {
  std::set<std::string> names;
  for (const auto& entry : messages) names.insert(entry.first);
  return names;
}

TEST(MqttState, NamesWhatTheStatusShowsWithReadingsInHundredths) {
  Json::Value fitted = baseStatus();
  fitted["TempertaureSensors"].append(parseJson(R"({"name": "Loop", "value": 80.004})"));
  fitted["FlowSensors"].append(parseJson(R"({"name": "Pulse", "value": 2.5})"));
  fitted["PressureSensors"].append(parseJson(R"({"name": "Pressure", "value": 20.256})"));
  fitted["Pumps"].append(parseJson(R"({"name": "Collector pump", "value": 45.5})"));

  // Today's argument 3412.14163 becomes 1000 kWh and the lifetime's 0.00341214163 becomes 1 kWh,
  // so the lifetime argument's unit is 1000 times today's.
  Json::Value state = MqttState::fromStatus(fitted, 2, 3412.14163, 0.00341214163);
  // Members are named by position, so the appended Loop sensor becomes T7 and keeps its own name
  // under "name".
  EXPECT_EQ((std::vector<std::string>{"T1", "T2", "T3", "T4", "T5", "T6", "T7"}),
            state["temperatures"].getMemberNames());
  EXPECT_EQ("Collector", state["temperatures"]["T1"]["name"].asString());
  // Readings are rounded to hundredths: 151.23456 becomes 151.23 and 20.256 becomes 20.26.
  EXPECT_DOUBLE_EQ(151.23, state["temperatures"]["T1"]["value"].asDouble());
  EXPECT_DOUBLE_EQ(2.5, state["flows"]["F2"]["value"].asDouble());
  EXPECT_DOUBLE_EQ(20.26, state["pressure"]["value"].asDouble());
  EXPECT_DOUBLE_EQ(45.5, state["pumps"]["P1"]["speed"].asDouble());
  EXPECT_EQ("ON", state["relays"]["R1"]["state"].asString());
  EXPECT_EQ(2, state["status"]["code"].asInt());
  EXPECT_EQ("Solar differential operation ACTIVE", state["status"]["message"].asString());
  // 1000 kBTU today and 1 kWh over the life, in kWh.
  EXPECT_DOUBLE_EQ(1000.0, state["energy"]["todayKwh"].asDouble());
  EXPECT_DOUBLE_EQ(1.0, state["energy"]["lifetimeKwh"].asDouble());

  // With no Alarms key the member is still there, as an empty array.
  EXPECT_EQ(Json::Value(Json::arrayValue), state["alarms"]);

  Json::Value alarmed = baseStatus();
  alarmed["Alarms"] = parseJson(R"([{"code": "NO_FLOW", "message": "No flow", "since": "2024/06/21 12:05:01"},
                                 {"code": 7, "message": ["not text"]}, "not an alarm"])");
  Json::Value alarms = MqttState::fromStatus(alarmed, 2, 0, 0)["alarms"];
  // An object alarm with wrongly typed fields is kept with empty strings, while an entry that is
  // not an object is dropped.
  EXPECT_EQ(parseJson(R"([{"code": "NO_FLOW", "message": "No flow", "since": "2024/06/21 12:05:01"},
                      {"code": "", "message": "", "since": ""}])"),
            alarms);

  Json::Value bare = MqttState::fromStatus(baseStatus(), 5, 0, 0);
  // Sensors absent from the status leave out the pressure member and give no pump entries.
  EXPECT_FALSE(bare.isMember("pressure"));
  EXPECT_EQ(6u, bare["temperatures"].size());
  EXPECT_EQ(1u, bare["flows"].size());
  EXPECT_TRUE(bare["pumps"].empty());
}

TEST(MqttState, AReadingThatIsNotANumberIsNull) {
  Json::Value status = baseStatus();
  status["TempertaureSensors"][0]["value"] = "open circuit";
  status["TempertaureSensors"][1]["value"] = std::numeric_limits<double>::infinity();
  // A text reading, an infinite reading and a NaN energy all become null, because JSON has no
  // value for infinity or NaN.
  Json::Value state = MqttState::fromStatus(status, 2, std::nan(""), 0);
  EXPECT_TRUE(state["temperatures"]["T1"]["value"].isNull());
  EXPECT_TRUE(state["temperatures"]["T2"]["value"].isNull());
  EXPECT_TRUE(state["energy"]["todayKwh"].isNull());
  // The text stays JSON that any reader takes.
  EXPECT_TRUE(parseJson(MqttState::toText(state)).isObject());
}

TEST(HomeAssistantDiscovery, OneEntityPerMemberOfTheStateAndNoOther) {
  Json::Value fitted = baseStatus();
  fitted["PressureSensors"].append(parseJson(R"({"name": "Pressure", "value": 20})"));
  fitted["Pumps"].append(parseJson(R"({"name": "Collector pump", "value": 45})"));
  auto full = HomeAssistantDiscovery::configMessages(identity(), MqttState::fromStatus(fitted, 2, 0, 0));
  auto bare = HomeAssistantDiscovery::configMessages(identity(), MqttState::fromStatus(baseStatus(), 2, 0, 0));
  const std::string sensor = "homeassistant/sensor/025a58000001/";
  const std::string binary = "homeassistant/binary_sensor/025a58000001/";
  std::set<std::string> expected;
  for (const char* id : {"t1", "t2", "t3", "t4", "t5", "t6", "f1", "status", "energy_today", "energy_lifetime"}) {
    expected.insert(sensor + id + "/config");
  }
  for (const char* id : {"r1", "r2", "r3", "override", "alarm"}) expected.insert(binary + id + "/config");
  // Bare status: six temperatures, one flow, status and two energies as sensors, plus three
  // relays, override and alarm as binary sensors, 15 topics. A pressure sensor and a pump add
  // exactly two more.
  EXPECT_EQ(expected, topics(bare));
  expected.insert(sensor + "pressure/config");
  expected.insert(sensor + "p1/config");
  EXPECT_EQ(expected, topics(full));

  // The alarm entity takes its attributes from the state topic, so the alarm list travels there.
  Json::Value alarm = parseJson(full[binary + "alarm/config"]);
  EXPECT_EQ("problem", alarm["device_class"].asString());
  EXPECT_EQ("zephyrix/025a58000001/state", alarm["json_attributes_topic"].asString());

  Json::Value energy = parseJson(full[sensor + "energy_lifetime/config"]);
  EXPECT_EQ("energy", energy["device_class"].asString());
  EXPECT_EQ("total_increasing", energy["state_class"].asString());
  EXPECT_EQ("kWh", energy["unit_of_measurement"].asString());
  EXPECT_EQ("{{ value_json.energy.lifetimeKwh }}", energy["value_template"].asString());
  // Every config shares the same state and availability topics and the same device block.
  for (const auto& entry : full) {
    Json::Value config = parseJson(entry.second);
    EXPECT_EQ("zephyrix/025a58000001/state", config["state_topic"].asString()) << entry.first;
    EXPECT_EQ("zephyrix/025a58000001/availability", config["availability_topic"].asString()) << entry.first;
    EXPECT_EQ("5.20", config["device"]["sw_version"].asString()) << entry.first;
    EXPECT_EQ("http://10.0.0.5:9090/", config["device"]["configuration_url"].asString()) << entry.first;
    EXPECT_EQ("zephyrix_025a58000001", config["device"]["identifiers"][0].asString()) << entry.first;
  }
  // A configured name travels as a JSON string, whatever it holds.
  Json::Value hostile = baseStatus();
  hostile["TempertaureSensors"][0]["name"] = "\"}{\\ {{ 7*7 }}\n";
  auto named = HomeAssistantDiscovery::configMessages(identity(), MqttState::fromStatus(hostile, 2, 0, 0));
  // A name with quotes, braces, a backslash, template braces and a newline must come back
  // unchanged after parsing the config.
  EXPECT_EQ("\"}{\\ {{ 7*7 }}\n", parseJson(named[sensor + "t1/config"])["name"].asString());
}

TEST(MqttCommand, HostilePayloadsAreRefusedBeforeAnythingIsApplied) {
  struct Case {
    std::string payload;
    bool accepted;
  };
  // Only a single JSON object is accepted. Rejected are empty text, non-JSON, an array, a bare
  // number, two objects, a duplicated key, deep nesting such as ten arrays inside an object, and
  // any payload over MAX_COMMAND_BYTES even when the extra bytes are spaces.
  const Case cases[] = {
      {R"({"enable": true, "relays": [true, false, true]})", true},
      {R"({})", true},
      {"", false},
      {"not json", false},
      {"[1, 2]", false},
      {"17", false},
      {R"({"enable": true} {"enable": false})", false},
      {R"({"enable": true, "enable": false})", false},
      {std::string(100000, '['), false},
      {R"({"a": [[[[[[[[[[1]]]]]]]]]]})", false},
      {R"({"enable": true})" + std::string(MqttThread::MAX_COMMAND_BYTES, ' '), false},
      {std::string("{\"enable\": true}\0", 17), false},
  };
  for (const Case& c : cases) {
    std::string error;
    Json::Value command = MqttThread::parseCommand(c.payload.data(), static_cast<int>(c.payload.size()), &error);
    EXPECT_EQ(c.accepted, error.empty()) << c.payload.substr(0, 60) << " -> " << error;
    EXPECT_EQ(c.accepted, command.isObject()) << c.payload.substr(0, 60);
  }
  std::string error;
  // A null pointer with a positive length gives a null value and an error.
  EXPECT_TRUE(MqttThread::parseCommand(nullptr, 5, &error).isNull());
  EXPECT_FALSE(error.empty());
}

TEST(PrometheusMetrics, EveryLineIsASampleOrACommentAndNamesAreEscaped) {
  Json::Value status = baseStatus();
  // In label values a quote becomes \", a backslash \\, a newline \n, and the control byte 0x01 a
  // space, as the expected line shows.
  status["TempertaureSensors"][0]["name"] = "Roof \"east\"\\\n\x01";
  status["statusMessage"] = "line one\nline two";
  status["Alarms"] = parseJson(R"([{"code": "T1_\"FAULT", "message": "m", "since": "s"}])");
  PrometheusMetrics::Counters counters;
  // 1.5e9 BTU must be printed as the integer 1500000000, not in exponent form.
  counters.lifetimeEnergyInBtu = 1.5e9;
  counters.httpRequests = 12;
  std::string page = PrometheusMetrics::render(MqttState::fromStatus(status, 2, 0, 0), counters);
  EXPECT_NE(std::string::npos,
            page.find("zephyrix_temperature_fahrenheit{sensor=\"T1\",name=\"Roof \\\"east\\\"\\\\\\n \"} 151.23"))
      << page;
  EXPECT_NE(std::string::npos, page.find("message=\"line one\\nline two\"} 1\n")) << page;
  EXPECT_NE(std::string::npos, page.find("zephyrix_solar_energy_btu_total 1500000000\n")) << page;
  EXPECT_NE(std::string::npos, page.find("zephyrix_relay_on{relay=\"R1\",name=\"Solar\"} 1\n")) << page;
  EXPECT_NE(std::string::npos, page.find("zephyrix_http_requests_total 12\n")) << page;
  EXPECT_NE(std::string::npos, page.find("zephyrix_alarms_active 1\n")) << page;
  EXPECT_NE(std::string::npos, page.find("zephyrix_alarm_active{code=\"T1_\\\"FAULT\"} 1\n")) << page;
  // Every line must end in a newline and pass isMetricsLine.
  std::size_t start = 0;
  while (start < page.size()) {
    std::size_t end = page.find('\n', start);
    ASSERT_NE(std::string::npos, end) << "the page ends with a line end";
    std::string text = page.substr(start, end - start);
    EXPECT_TRUE(isMetricsLine(text)) << text;
    start = end + 1;
  }
}

}  // namespace
