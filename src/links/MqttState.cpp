/*
 * Turns the REST status snapshot into the published state document. Each status list becomes an
 * object keyed by a prefix and a position, and readings are rounded to hundredths. Energy is
 * converted from kBTU and MBTU to kWh, and toText writes the result as one compact UTF-8 line.
 * Members missing from status give empty groups, null values or empty strings.
 */
#include "src/links/MqttState.h"

#include <cmath>
#include <memory>
#include <sstream>

namespace {

// The named entries of a status list, under keys prefix1, prefix2, ...
void addNamedEntries(const Json::Value& list, const char* prefix, const char* valueKey, Json::Value& into) {
  // A missing or non-list member adds nothing, leaving the group empty. Position i becomes the key
  // prefix plus i+1, so the first temperature is T1. A missing name gives an empty string and a
  // missing value gives null.
  if (!list.isArray()) return;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    Json::Value element(Json::objectValue);
    element["name"] = entry.get("name", "").asString();
    element[valueKey] = entry.get("value", Json::Value());
    into[std::string(prefix) + std::to_string(i + 1)] = element;
  }
}

// Rounded to hundredths; a reading that is not a finite number is null.
Json::Value reading(const Json::Value& value) {
  // 151.236 becomes round(15123.6) / 100 = 151.24; strings and null give null, as do NaN and
  // infinity.
  if (!value.isNumeric()) return Json::Value();
  double number = value.asDouble();
  if (!std::isfinite(number)) return Json::Value();
  return std::round(number * 100.0) / 100.0;
}

}  // namespace

Json::Value MqttState::fromStatus(const Json::Value& status, int operationStatus, double todayKBtu,
                                  double lifetimeMBtu) {
  Json::Value state(Json::objectValue);
  state["time"] = status.get("Time", "").asString();
  // The literal is split in two so that the F is not read as part of the hex escape.
  state["temperatureUnit"] = "\xC2\xB0" "F";

  Json::Value& temperatures = state["temperatures"] = Json::Value(Json::objectValue);
  addNamedEntries(status["TempertaureSensors"], "T", "value", temperatures);
  Json::Value& flows = state["flows"] = Json::Value(Json::objectValue);
  addNamedEntries(status["FlowSensors"], "F", "value", flows);
  const Json::Value& pressures = status["PressureSensors"];
  // Only the first pressure sensor is reported, and the member exists only when the list has one.
  if (pressures.isArray() && !pressures.empty()) {
    state["pressure"]["name"] = pressures[0].get("name", "").asString();
    state["pressure"]["value"] = pressures[0].get("value", Json::Value());
  }
  Json::Value& relays = state["relays"] = Json::Value(Json::objectValue);
  addNamedEntries(status["Relays"], "R", "state", relays);
  Json::Value& pumps = state["pumps"] = Json::Value(Json::objectValue);
  addNamedEntries(status["Pumps"], "P", "speed", pumps);
  // Rounding runs after copying. Pumps round their speed and the other groups their value; relay
  // states are text and are left out.
  for (Json::Value* group : {&temperatures, &flows, &pumps}) {
    for (const std::string& key : group->getMemberNames()) {
      Json::Value& element = (*group)[key];
      const char* valueKey = group == &pumps ? "speed" : "value";
      element[valueKey] = reading(element[valueKey]);
    }
  }
  // Checked first because indexing a missing member would add an empty pressure object.
  if (state.isMember("pressure")) state["pressure"]["value"] = reading(state["pressure"]["value"]);

  state["status"]["code"] = operationStatus;
  state["status"]["message"] = status.get("statusMessage", "").asString();
  state["override"] = status.get("Override", false).asBool();
  // The active alarms as the status lists them: code, message, since.
  Json::Value& alarms = state["alarms"] = Json::Value(Json::arrayValue);
  const Json::Value& listed = status["Alarms"];
  if (listed.isArray()) {
    for (const Json::Value& alarm : listed) {
      // Entries that are not objects are skipped; a code, message or since that is not a string
      // becomes an empty string.
      if (!alarm.isObject()) continue;
      Json::Value entry(Json::objectValue);
      for (const char* key : {"code", "message", "since"}) {
        const Json::Value& text = alarm[key];
        entry[key] = text.isString() ? text.asString() : "";
      }
      alarms.append(entry);
    }
  }
  // kWh: Home Assistant's energy dashboard takes no BTU.
  state["energy"]["todayKwh"] = reading(todayKBtu * 1000.0 / BTU_PER_KWH);
  // 34.1214163 kBTU is 34121.4163 BTU, exactly 10 kWh; one MBTU is about 293.07 kWh.
  state["energy"]["lifetimeKwh"] = reading(lifetimeMBtu * 1000000.0 / BTU_PER_KWH);
  return state;
}

std::string MqttState::toText(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Every number is written with two digits after the point. An empty indentation gives a single
  // line, and emitUTF8 writes text as is instead of escaping it.
  builder["precision"] = 2;
  builder["precisionType"] = "decimal";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, document);
}
