#ifndef ZEPHYRIX_ALARM_MONITOR_H
#define ZEPHYRIX_ALARM_MONITOR_H

#include <ctime>

class SolarController;

// Checks, once per pass of the operation thread (override or not), the
// conditions of the alarms that thread keeps, and starts or ends them in the
// application's alarm list: the solar pump running without flow, the
// collector and tank sensor faults, the metering flow sensor out of range
// and the collector at its high limit. It only reports: it never switches
// an output.
class AlarmMonitor {
 public:
  // Under this the loop is taken to have no flow, gallons per minute.
  static constexpr float NO_FLOW_GALLONS_PER_MINUTE = 0.1f;

  // The collector reading of this pass and the solar controller's state.
  void run(float collectorTemperature, bool collectorFaulted, const SolarController& solar);

 private:
  void checkNoFlow();
  void checkCollectorHighLimit(float collectorTemperature, const SolarController& solar);

  // When relay 1 was last seen closed with no flow, while that lasts.
  bool noFlowTiming_ = false;
  time_t noFlowSince_ = 0;
};

#endif
