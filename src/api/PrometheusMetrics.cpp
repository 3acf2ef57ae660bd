/*
 * Renders a state document and a set of counters as a Prometheus text page. render feeds each
 * metric family through the local Page builder, which appends HELP and TYPE lines and then one
 * sample line per value, and escapeLabel prepares any text used as a label value. A state group
 * such as temperatures or relays becomes one labelled sample per member and is left out entirely
 * when it is missing or empty. The fixed families always appear, the alarm family with one sample
 * per active alarm.
 */
#include "src/api/PrometheusMetrics.h"

#include <cmath>
#include <cstdio>

#include "src/app/Zephyrix.h"

const char* const PrometheusMetrics::CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

namespace {

std::string number(double value) {
  // NaN and infinities are spelled the way the exposition format expects, not as printf writes
  // them (nan, inf).
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Fifteen digits: every reading and counter exactly, without the binary
  // noise of a double's last digits.
  char text[64];
  // %.15g drops trailing zeros and turns to exponent form for very large or small values, e.g.
  // 72.5 prints as 72.5 and 1e20 as 1e+20.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

class Page {
 public:
  void family(const char* name, const char* type, const char* help) {
    // Name and help go out as given; every help string in render is a fixed literal.
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(const std::string& name, const std::string& labels, double value) {
    // With no labels the name stands bare, e.g. zephyrix_uptime_seconds 12.
    text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) + "\n";
  }
  // One sample per member of a state group, labelled by key and name.
  void group(const char* name, const char* type, const char* help, const Json::Value& members,
             const char* keyLabel, const char* valueKey) {
    // A missing or empty group writes nothing, not even its HELP and TYPE lines.
    if (!members.isObject() || members.empty()) return;
    family(name, type, help);
    // Members come out in key order, since getMemberNames returns them sorted.
    for (const std::string& key : members.getMemberNames()) {
      const Json::Value& member = members[key];
      const Json::Value& value = member[valueKey];
      // Numbers go out as they are; text counts 1 only when it is exactly "ON" and 0 otherwise;
      // any other type, such as null, becomes NaN.
      double reading = value.isNumeric() ? value.asDouble() : value.isString() ? (value.asString() == "ON" ? 1 : 0)
                                                                               : std::nan("");
      // The member's name is escaped, and a member without one gets name="".
      sample(name, std::string(keyLabel) + "=\"" + key + "\",name=\"" +
                       PrometheusMetrics::escapeLabel(member.get("name", "").asString()) + "\"",
             reading);
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string PrometheusMetrics::escapeLabel(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      escaped += ' ';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Families are written in a fixed order: the state's groups, then status, alarms, override,
// energy, uptime, build and the counters.
std::string PrometheusMetrics::render(const Json::Value& state, const Counters& counters) {
  Page page;
  page.group("zephyrix_temperature_fahrenheit", "gauge", "Temperature sensor reading.", state["temperatures"],
             "sensor", "value");
  page.group("zephyrix_flow_gallons_per_minute", "gauge", "Flow sensor reading.", state["flows"], "sensor", "value");
  // The state's pressure entry takes the place of one group member under key P1, with its "value"
  // read by group like any sensor's.
  if (state.isMember("pressure")) {
    Json::Value pressure(Json::objectValue);
    pressure["P1"] = state["pressure"];
    page.group("zephyrix_pressure_psi", "gauge", "Loop pressure.", pressure, "sensor", "value");
  }
  page.group("zephyrix_relay_on", "gauge", "Relay output, 1 when closed (load on).", state["relays"], "relay",
             "state");
  page.group("zephyrix_pump_speed_percent", "gauge", "Variable-speed pump output.", state["pumps"], "pump", "speed");

  page.family("zephyrix_operation_status", "gauge", "Operation status number.");
  // A missing status or code gives 0, since indexing a const document yields null and get falls
  // back to its default.
  page.sample("zephyrix_operation_status", "", state["status"].get("code", 0).asDouble());
  page.family("zephyrix_operation_status_info", "gauge", "Operation status with its message.");
  // Code and message ride as labels on a constant 1, so the message text can be read next to the
  // status number.
  page.sample("zephyrix_operation_status_info",
              "code=\"" + std::to_string(state["status"].get("code", 0).asInt()) + "\",message=\"" +
                  escapeLabel(state["status"].get("message", "").asString()) + "\"",
              1);
  page.family("zephyrix_alarms_active", "gauge", "Number of active alarms.");
  // A missing alarms entry is null, whose size is 0, and the loop below then visits nothing.
  page.sample("zephyrix_alarms_active", "", state["alarms"].size());
  page.family("zephyrix_alarm_active", "gauge", "1 for each active alarm, by its code.");
  for (const Json::Value& alarm : state["alarms"]) {
    page.sample("zephyrix_alarm_active", "code=\"" + escapeLabel(alarm.get("code", "").asString()) + "\"", 1);
  }
  page.family("zephyrix_override_active", "gauge", "1 while a manual override drives the outputs.");
  // override counts as false when absent.
  page.sample("zephyrix_override_active", "", state.get("override", false).asBool() ? 1 : 0);

  page.family("zephyrix_solar_energy_btu_total", "counter", "Solar heat delivered over the controller's life.");
  page.sample("zephyrix_solar_energy_btu_total", "", counters.lifetimeEnergyInBtu);
  page.family("zephyrix_solar_energy_today_btu", "gauge", "Solar heat delivered today.");
  page.sample("zephyrix_solar_energy_today_btu", "", counters.todayEnergyInBtu);

  page.family("zephyrix_uptime_seconds", "gauge", "Seconds since the controller started.");
  page.sample("zephyrix_uptime_seconds", "", static_cast<double>(counters.uptimeInSeconds));
  page.family("zephyrix_build_info", "gauge", "Software version.");
  page.sample("zephyrix_build_info", std::string("version=\"") + escapeLabel(Zephyrix::VERSION) + "\"", 1);

  page.family("zephyrix_http_requests_total", "counter", "Requests to the web API.");
  page.sample("zephyrix_http_requests_total", "", static_cast<double>(counters.httpRequests));
  page.family("zephyrix_modbus_requests_total", "counter", "Modbus requests received.");
  page.sample("zephyrix_modbus_requests_total", "", static_cast<double>(counters.modbusRequests));
  page.family("zephyrix_monitoring_uploads_total", "counter", "Uploads to the monitoring server by outcome.");
  // One family with two samples told apart by outcome, so sent plus failed gives all attempts.
  page.sample("zephyrix_monitoring_uploads_total", "outcome=\"sent\"", static_cast<double>(counters.uploadsSent));
  page.sample("zephyrix_monitoring_uploads_total", "outcome=\"failed\"",
              static_cast<double>(counters.uploadsFailed));
  page.family("zephyrix_mqtt_connected", "gauge", "1 while connected to the MQTT broker.");
  page.sample("zephyrix_mqtt_connected", "", counters.mqttConnected ? 1 : 0);
  page.family("zephyrix_mqtt_messages_published_total", "counter", "MQTT messages handed to the broker.");
  page.sample("zephyrix_mqtt_messages_published_total", "", static_cast<double>(counters.mqttPublished));
  page.family("zephyrix_mqtt_commands_total", "counter", "MQTT override commands by outcome.");
  page.sample("zephyrix_mqtt_commands_total", "outcome=\"applied\"",
              static_cast<double>(counters.mqttCommandsApplied));
  page.sample("zephyrix_mqtt_commands_total", "outcome=\"refused\"",
              static_cast<double>(counters.mqttCommandsRefused));
  page.family("zephyrix_mqtt_state_publish_seconds", "gauge", "Wall time of a state publish, the last and the longest.");
  page.sample("zephyrix_mqtt_state_publish_seconds", "which=\"last\"", counters.mqttLastPublishSeconds);
  page.sample("zephyrix_mqtt_state_publish_seconds", "which=\"max\"", counters.mqttMaxPublishSeconds);

  page.family("zephyrix_control_passes_total", "counter", "Passes of the control loop, and those that started late.");
  page.sample("zephyrix_control_passes_total", "", static_cast<double>(counters.controlPasses));
  page.family("zephyrix_control_passes_late_total", "counter",
              "Control passes that started over 0.1 s after they were due.");
  page.sample("zephyrix_control_passes_late_total", "", static_cast<double>(counters.controlPassesLate));
  page.family("zephyrix_control_pass_lateness_max_seconds", "gauge", "Longest delay of a control pass past its time.");
  page.sample("zephyrix_control_pass_lateness_max_seconds", "", counters.controlPassMaxLatenessSeconds);
  page.family("zephyrix_control_pass_duration_max_seconds", "gauge", "Longest working time of a control pass.");
  page.sample("zephyrix_control_pass_duration_max_seconds", "", counters.controlPassMaxDurationSeconds);
  return page.text();
}
