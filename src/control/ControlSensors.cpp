#include "src/control/ControlSensors.h"

#include <iostream>
#include <mutex>
#include <set>

#include "src/app/Zephyrix.h"

TemperatureSensor* ControlSensors::temperatureSensor(int number, const std::string& user) {
  // A bad number stays bad pass after pass: one line when it starts naming no
  // sensor and one when it names a sensor again, not one a second.
  static std::mutex reportedMutex;
  static std::set<std::string> reported;
  bool valid = number >= Zephyrix::T1 && number < application->getNumberOfTemperatureSensors();
  {
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (!valid && reported.insert(user).second) {
      std::cerr << "ERROR: " << user << " sensor number " << number << " is not one of T1..T7." << std::endl;
    } else if (valid && reported.erase(user) > 0) {
      std::cerr << "ERROR: " << user << " sensor number is T" << number + 1 << " again." << std::endl;
    }
  }
  return valid ? application->getTemperatureSensor(number) : nullptr;
}

FlowSensor* ControlSensors::flowSensor(int type) {
  if (type != Zephyrix::VFS_FLOW_SENSOR && type != Zephyrix::PULSE_FLOW_SENSOR) return nullptr;
  return application->getFlowSensor(static_cast<Zephyrix::FlowSensorType>(type));
}
