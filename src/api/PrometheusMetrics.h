#ifndef ZEPHYRIX_PROMETHEUSMETRICS_H
#define ZEPHYRIX_PROMETHEUSMETRICS_H

#include <json/json.h>

#include <string>

// The /metrics page in Prometheus's text exposition format (version 0.0.4):
// the readings and outputs of a state document (see MqttState), the energy
// in BTU, and the controller's own counters.
class PrometheusMetrics {
 public:
  static const char* const CONTENT_TYPE;  // "text/plain; version=0.0.4; charset=utf-8"

  struct Counters {
    double lifetimeEnergyInBtu = 0.0;
    double todayEnergyInBtu = 0.0;
    long long uptimeInSeconds = 0;
    unsigned long long httpRequests = 0;
    unsigned long long modbusRequests = 0;
    unsigned long long uploadsSent = 0;
    unsigned long long uploadsFailed = 0;
    bool mqttConnected = false;
    unsigned long long mqttPublished = 0;
    unsigned long long mqttCommandsApplied = 0;
    unsigned long long mqttCommandsRefused = 0;
    double mqttLastPublishSeconds = 0.0;
    double mqttMaxPublishSeconds = 0.0;
    // The control loop's passes (see PassTiming).
    unsigned long long controlPasses = 0;
    unsigned long long controlPassesLate = 0;
    double controlPassMaxLatenessSeconds = 0.0;
    double controlPassMaxDurationSeconds = 0.0;
  };

  static std::string render(const Json::Value& state, const Counters& counters);

  // A label value with "\", """ and line breaks escaped; other control
  // characters become blanks.
  static std::string escapeLabel(const std::string& value);
};

#endif
