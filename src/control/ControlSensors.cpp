#include "src/control/ControlSensors.h"

#include <iostream>

#include "src/app/Zephyrix.h"

TemperatureSensor* ControlSensors::temperatureSensor(int number, const std::string& user) {
  if (number < Zephyrix::T1 || number >= application->getNumberOfTemperatureSensors()) {
    std::cerr << "ERROR: " << user << " sensor number " << number << " is not one of T1..T7." << std::endl;
    return nullptr;
  }
  return application->getTemperatureSensor(number);
}

FlowSensor* ControlSensors::flowSensor(int type) {
  if (type != Zephyrix::VFS_FLOW_SENSOR && type != Zephyrix::PULSE_FLOW_SENSOR) return nullptr;
  return application->getFlowSensor(static_cast<Zephyrix::FlowSensorType>(type));
}
