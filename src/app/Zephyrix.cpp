#include "src/app/Zephyrix.h"

#include <iostream>

#include "hal/SystemActions.h"
#include "src/records/Energy.h"

Zephyrix* application = nullptr;

const char* const Zephyrix::VERSION = "5.20";

namespace {
const char* const INSTALLER_COMMAND = "/usr/bin/nohup /usr/bin/dpkg -i /var/www/data/firmware.deb &";
}

Zephyrix::Zephyrix() {
  // Construction order matters: GPIO, SPI, PWM and counter objects claim and
  // configure their pins when built.
  energy_ = new Energy();
}

int Zephyrix::init() {
  std::cout << "getEnergy()->init()" << std::endl;
  getEnergy()->init();
  return 0;
}

FlowSensor* Zephyrix::getFlowSensor(FlowSensorType type) const {
  auto found = flowSensors_.find(type);
  return found == flowSensors_.end() ? nullptr : found->second;
}

Zephyrix::OperationStatus Zephyrix::getOperationStatus() const {
  return static_cast<OperationStatus>(operationStatus_.load());
}

void Zephyrix::setOperationStatus(OperationStatus status) { operationStatus_.store(status); }

std::string Zephyrix::getOperationStatusMessage() const { return getOperationStatusMessage(operationStatus_.load()); }

std::string Zephyrix::getOperationStatusMessage(int status) {
  switch (status) {
    case UNKNONW:
      return "Unknown";
    case OVERRIDE:
      return "Manual OVERRIDE active through user control";
    case DIFFERENTIAL_OPERATION:
      return "Solar differential operation ACTIVE";
    case HIGH_LIMIT:
      return "Solar tank temperature above HIGH LIMIT";
    case FREEZE_RECIRC:
      return "FREEZE RECIRCULATION active";
    case NO_DIFFERENTIAL:
      return "On differential temperature has not been reached";
    case NO_USEFUL_TEMP:
      return "Collector temperature too low to be usable";
    case R1_GAS_OVERRIDE:
      return "Gas tank has temporarily overridden the solar input";
    case VACATION:
      return "VACATION mode active";
    case DRAINBACK:
      return "DRAINBACK mode active";
    case S_OVERRIDE:
      return "Manual OVERRIDE by controller manual switch";
    case T1_MALFUNCTION:
      return "Collector sensor T1 is malfunctioning.\nSolar operation on R1 is disabled";
    case T2_MALFUNCTION:
      return "Low storage sensor T2 is malfunctioning.\nSolar operation on R1 is disabled";
    default:
      return "UNKONWN STATUS";
  }
}

void Zephyrix::reboot() { BlackLib::systemActions().reboot(); }

int Zephyrix::upgrade() {
  std::cout << "running command: " << INSTALLER_COMMAND << std::endl;
  int result = BlackLib::systemActions().startInstaller(INSTALLER_COMMAND);
  if (result != 0) {
    std::cerr << "dpkg failed.  Returned " << result << std::endl;
    return -1;
  }
  return 0;
}
