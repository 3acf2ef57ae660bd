#ifndef ZEPHYRIX_MQTTSTATE_H
#define ZEPHYRIX_MQTTSTATE_H

#include <json/json.h>

#include <string>

// The state document the controller publishes (retained) for Home Assistant
// and fleet tools, built from a status snapshot so that it names exactly the
// sensors and outputs the status shows (what the system type fits):
//
//   {"time": "...", "temperatureUnit": "°F",
//    "temperatures": {"T1": {"name": "Collector", "value": 151.2}, ...},
//    "flows": {"F1": {"name": ..., "value": gpm}},   F2 with a pulse meter
//    "pressure": {"name": ..., "value": psi},         when fitted
//    "relays": {"R1": {"name": ..., "state": "ON"|"OFF"}, ...},
//    "pumps": {"P1": {"name": ..., "speed": percent}}, variable-speed pumps
//    "status": {"code": 2, "message": "..."}, "override": false,
//    "energy": {"todayKwh": ..., "lifetimeKwh": ...}}
//
// Further top-level members (an "alarms" list) may be added beside these;
// readers look members up by name.
class MqttState {
 public:
  static constexpr double BTU_PER_KWH = 3412.14163;

  // status: the REST status snapshot; energy in the controller's units.
  static Json::Value fromStatus(const Json::Value& status, int operationStatus, double todayKBtu,
                                double lifetimeMBtu);

  // Compact, two decimals for readings.
  static std::string toText(const Json::Value& document);
};

#endif
