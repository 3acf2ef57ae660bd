#ifndef ZEPHYRIX_CONTROL_SENSORS_H
#define ZEPHYRIX_CONTROL_SENSORS_H

#include <string>

class TemperatureSensor;
class FlowSensor;

// Looks up the sensors that the settings name by number. The settings store
// these numbers unchecked, so a controller asks here and gets null for a
// number that names no sensor instead of indexing past the sensor list.
class ControlSensors {
 public:
  // T1..T7 for 0..6. Null otherwise. An error line naming the user of the
  // setting (for example "Relay 3 aquastat") marks when a user's number
  // starts naming no sensor and when it names one again.
  static TemperatureSensor* temperatureSensor(int number, const std::string& user);
  // The VFS (1) or pulse (2) flow sensor, null for any other type.
  static FlowSensor* flowSensor(int type);
};

#endif
