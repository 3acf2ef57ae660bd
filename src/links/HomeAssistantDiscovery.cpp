/*
 * Builds the Home Assistant MQTT discovery messages for one device from a state document.
 * configMessages walks the state's temperature, flow, pressure, pump and relay groups, then adds
 * fixed override, alarm, status and energy entries. The Announcer turns each entry into a config
 * object under the topic discoveryPrefix/component/deviceId/objectId/config. Every config carries
 * the same device block and points at the state and availability topics built by the topic
 * helpers. finish serializes the configs into the returned map from topic to text.
 */
#include "src/links/HomeAssistantDiscovery.h"

#include <cctype>

#include "src/links/MqttState.h"

namespace {

// The cast to unsigned char keeps std::tolower away from negative char values, which it does not
// accept.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Announcer {
 public:
  Announcer(const HomeAssistantDiscovery::Identity& identity, std::map<std::string, std::string>* messages)
      : identity_(identity), messages_(messages) {
    // The device block is built once and copied into every config, so all entries group under one
    // device.
    device_["identifiers"].append("zephyrix_" + identity.deviceId);
    device_["name"] = "Zephyrix " + identity.deviceId;
    device_["manufacturer"] = "Zephyrix";
    device_["model"] = identity.model;
    device_["sw_version"] = identity.softwareVersion;
    // configuration_url is left out when it is empty.
    if (!identity.configurationUrl.empty()) device_["configuration_url"] = identity.configurationUrl;
  }

  // component "sensor" or "binary_sensor"; objectId unique within the device.
  Json::Value& add(const std::string& component, const std::string& objectId, const std::string& name,
                   const std::string& valueTemplate) {
    Json::Value config(Json::objectValue);
    config["name"] = name;
    // unique_id and object_id are the same string: device "42" and object "t1" give
    // "zephyrix_42_t1".
    config["unique_id"] = "zephyrix_" + identity_.deviceId + "_" + objectId;
    config["object_id"] = "zephyrix_" + identity_.deviceId + "_" + objectId;
    config["state_topic"] = HomeAssistantDiscovery::stateTopic(identity_);
    config["value_template"] = valueTemplate;
    config["availability_topic"] = HomeAssistantDiscovery::availabilityTopic(identity_);
    config["device"] = device_;
    std::string topic = identity_.discoveryPrefix + "/" + component + "/" + identity_.deviceId + "/" + objectId + "/config";
    // A second add for the same topic replaces the earlier config. The returned reference points
    // into configs_, and std::map keeps it valid across later inserts.
    configs_[topic] = config;
    return configs_[topic];
  }

  void finish() {
    // Serializing only here means fields set through the returned references after add are
    // included; a message already in the map for the same topic is overwritten.
    for (const auto& entry : configs_) (*messages_)[entry.first] = MqttState::toText(entry.second);
  }

 private:
  const HomeAssistantDiscovery::Identity& identity_;
  std::map<std::string, std::string>* messages_;
  Json::Value device_;
  std::map<std::string, Json::Value> configs_;
};

void measurement(Json::Value& config, const char* deviceClass, const std::string& unit) {
  // A null device class leaves the field out, as the pump entries need.
  if (deviceClass != nullptr) config["device_class"] = deviceClass;
  config["unit_of_measurement"] = unit;
  config["state_class"] = "measurement";
}

}  // namespace

std::string HomeAssistantDiscovery::stateTopic(const Identity& identity) {
  return identity.baseTopic + "/" + identity.deviceId + "/state";
}

std::string HomeAssistantDiscovery::availabilityTopic(const Identity& identity) {
  return identity.baseTopic + "/" + identity.deviceId + "/availability";
}

std::string HomeAssistantDiscovery::commandTopic(const Identity& identity) {
  return identity.baseTopic + "/" + identity.deviceId + "/override/set";
}

std::string HomeAssistantDiscovery::resultTopic(const Identity& identity) {
  return identity.baseTopic + "/" + identity.deviceId + "/override/result";
}

std::map<std::string, std::string> HomeAssistantDiscovery::configMessages(const Identity& identity,
                                                                         const Json::Value& state) {
  std::map<std::string, std::string> messages;
  Announcer announcer(identity, &messages);
  // Falls back to the default unit when the state has no temperatureUnit.
  const std::string unit = state.get("temperatureUnit", "\xC2\xB0" "F").asString();
  // The keys are T1.., F1.., R1.., P1..: safe inside a template.
  for (const std::string& key : state["temperatures"].getMemberNames()) {
    // The object id is the lowercased key ("T1" gives "t1"), while the template keeps the key as
    // it appears in the state document.
    Json::Value& config = announcer.add("sensor", lowerCase(key), state["temperatures"][key]["name"].asString(),
                                        "{{ value_json.temperatures." + key + ".value }}");
    measurement(config, "temperature", unit);
  }
  for (const std::string& key : state["flows"].getMemberNames()) {
    Json::Value& config = announcer.add("sensor", lowerCase(key), state["flows"][key]["name"].asString(),
                                        "{{ value_json.flows." + key + ".value }}");
    measurement(config, "volume_flow_rate", "gal/min");
  }
  // Pressure is a single reading, not a group, and is announced only when present.
  if (state.isMember("pressure")) {
    Json::Value& config =
        announcer.add("sensor", "pressure", state["pressure"]["name"].asString(), "{{ value_json.pressure.value }}");
    measurement(config, "pressure", "psi");
  }
  for (const std::string& key : state["pumps"].getMemberNames()) {
    Json::Value& config = announcer.add("sensor", lowerCase(key), state["pumps"][key]["name"].asString(),
                                        "{{ value_json.pumps." + key + ".speed }}");
    measurement(config, nullptr, "%");
  }
  // Relays are binary sensors whose state is taken directly from the state document, with no unit
  // or state class.
  for (const std::string& key : state["relays"].getMemberNames()) {
    announcer.add("binary_sensor", lowerCase(key), state["relays"][key]["name"].asString(),
                  "{{ value_json.relays." + key + ".state }}");
  }
  // The override flag is turned into ON or OFF by the template.
  announcer.add("binary_sensor", "override", "Manual override",
                "{{ 'ON' if value_json.override else 'OFF' }}");
  // On while any alarm is active; the list rides along as its attributes.
  Json::Value& alarm =
      announcer.add("binary_sensor", "alarm", "Alarm", "{{ 'ON' if value_json.alarms | count > 0 else 'OFF' }}");
  // The problem device class lets Home Assistant show the alarm as a fault indicator.
  alarm["device_class"] = "problem";
  // The alarm list is read from the same state topic as its attributes, wrapped under an "alarms"
  // key.
  alarm["json_attributes_topic"] = stateTopic(identity);
  alarm["json_attributes_template"] = "{{ {'alarms': value_json.alarms} | tojson }}";
  Json::Value& status = announcer.add("sensor", "status", "Operation status", "{{ value_json.status.message }}");
  status["json_attributes_topic"] = stateTopic(identity);
  status["json_attributes_template"] = "{{ value_json.status | tojson }}";
  // Example: "today" reads value_json.energy.todayKwh and is announced as object "energy_today",
  // named "Solar energy today".
  for (const char* period : {"today", "lifetime"}) {
    std::string key = std::string(period) + "Kwh";
    Json::Value& energy = announcer.add("sensor", std::string("energy_") + period,
                                        std::string("Solar energy ") + period, "{{ value_json.energy." + key + " }}");
    energy["device_class"] = "energy";
    energy["unit_of_measurement"] = "kWh";
    // total_increasing marks a running total rather than a momentary measurement.
    energy["state_class"] = "total_increasing";
  }
  // Must come after every add, since only finish writes the configs into messages.
  announcer.finish();
  return messages;
}
