#ifndef ZEPHYRIX_ZEPHYRIX_H
#define ZEPHYRIX_ZEPHYRIX_H

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/settings/ModbusSettings.h"
#include "src/settings/SensorSettings.h"

namespace BlackLib {
class BlackGPIO;
class BlackSPI;
class BlackUART;
class BlackEQEP;
class BlackPWM;
}  // namespace BlackLib

class Ads1286;
class Mux74hc4051;
class AnalogInput;
class TemperatureSensor;
class NtcThermistor;
class GrundfosTemperature;
class FlowSensor;
class GrundfosFlow;
class PulseFlow;
class GrundfosPressure;
class Pyranometer;
class MainElectricityMeter;
class TankElectricityMeter;
class Relay;
class Thermostat;
class Option;
class VariableSpeedPump;
class Energy;
class Settings;
class OverrideController;
class SensorThread;
class OperationThread;
class Status;
class SensorHistory;
class LogThread;
class ModbusThread;
class MqttThread;
class MonitorThread;
class DisplayThread;
class Network;
class ZephyrixFacade;
class Alarms;

// The one application object: builds and owns every device, setting and
// worker of the controller for the life of the process, and holds the
// current operation status. Reached by every thread through `application`.
class Zephyrix {
 public:
  enum OperationStatus {
    UNKNONW = 0,
    OVERRIDE = 1,
    DIFFERENTIAL_OPERATION = 2,
    HIGH_LIMIT = 3,
    FREEZE_RECIRC = 4,
    NO_DIFFERENTIAL = 5,
    NO_USEFUL_TEMP = 6,
    R1_GAS_OVERRIDE = 7,
    VACATION = 8,
    DRAINBACK = 9,
    S_OVERRIDE = 11,
    T1_MALFUNCTION = 21,
    T2_MALFUNCTION = 22,
    COLLECTOR_HIGH_LIMIT = 23
  };
  enum FlowSensorType { VFS_FLOW_SENSOR = 1, PULSE_FLOW_SENSOR = 2 };
  enum TemperatureSensorNumber { T1 = 0, T2 = 1, T3 = 2, T4 = 3, T5 = 4, T6 = 5, T7 = 6 };
  enum RelayNumber { RELAY1 = 0, RELAY2 = 1, RELAY3 = 2, SOLAR_RELAY = 0, GAS_RELAY = 2 };
  enum ThermostatNumber { Z1 = 0, Z2 = 1, Z3 = 2, Z4 = 3 };
  enum PumpNumber { COLLECTOR_PUMP = 0, STORAGE_PUMP = 1 };

  static const char* const VERSION;
  // The monitoring server the board reports to: a deployment value, kept
  // here and nowhere else.
  static const char* const DEFAULT_MONITORING_HOST;
  static const int DEFAULT_MONITORING_PORT = 9999;

  Zephyrix();
  Zephyrix(const Zephyrix&) = delete;
  Zephyrix& operator=(const Zephyrix&) = delete;

  // Start-up: restoreState() then startWorkers(); always returns 0. Tests
  // that check what start-up loads call restoreState() alone, so that no
  // worker outlives them.
  int init();
  void restoreState();
  void startWorkers();

  // Devices and objects (stable pointers, never null once constructed).
  GrundfosFlow* getGrundfosFlow() const { return grundfosFlow_; }
  GrundfosPressure* getGrundfosPressure() const { return grundfosPressure_; }
  GrundfosPressure* getPressureSensor() const { return grundfosPressure_; }
  Pyranometer* getPyranometerPin3() const { return pyranometerPin3_; }
  Pyranometer* getPyranometerPin4() const { return pyranometerPin4_; }
  MainElectricityMeter* getMainElectrictyMeter() const { return mainElectrictyMeter_; }
  TankElectricityMeter* getTankElectrictyMeter() const { return tankElectrictyMeter_; }
  Settings* getSettings() const { return settings_; }
  Energy* getEnergy() const { return energy_; }
  Status* getStatus() const { return status_; }
  Alarms* getAlarms() const { return alarms_; }
  SensorHistory* getSensorHistory() const { return sensorHistory_; }
  Network* getNetwork() const { return network_; }
  OverrideController* getOverrideController() const { return overrideController_; }
  Option* getZcomOption() const { return zcomOption_; }
  Option* getOption2() const { return option2_; }
  AnalogInput* getAnalogInput() const { return a2d_; }
  BlackLib::BlackGPIO* getButtonGpio() const { return buttonGpio_; }
  PulseFlow* getPulseFlow() const { return pulseFlow_; }
  const std::string& getMonitoringUrl() const { return monitoringUrl_; }
  int getMonitoringPort() const { return monitoringPort_; }
  // Points the uploads elsewhere (a simulated run, a test server); before
  // init starts the workers.
  void setMonitoringServer(const std::string& host, int port);

  Relay* getRelay(int index) const { return relays_.at(index); }
  int getNumberOfRelays() const { return 3; }
  TemperatureSensor* getTemperatureSensor(int index) const { return temperatureSensors_.at(index); }
  int getNumberOfTemperatureSensors() const { return static_cast<int>(temperatureSensors_.size()); }
  Thermostat* getThermostat(int index) const { return thermostats_.at(index); }
  VariableSpeedPump* getPump(int index) const { return pumps_.at(index); }
  // Null for a type that is not in the map.
  FlowSensor* getFlowSensor(FlowSensorType type) const;
  // The pulse meter for PULSE, the VFS sensor for every other value.
  static FlowSensorType getFlowSensorTypeFromSettings(SensorSettings::EnergyFlowSensorType type);

  SensorThread* getSensorThread() const { return sensorThread_; }
  OperationThread* getOperationThread() const { return operationThread_; }
  LogThread* getLogThread() const { return logThread_; }
  ModbusThread* getModbusThread() const { return modbusThread_; }
  // Start-up runs the Modbus server in this mode whatever the settings ask
  // (a simulated board chooses its link on the command line). Set before
  // startWorkers().
  void overrideModbusCommunication(ModbusSettings::ModbusCommunication mode) { modbusOverride_ = mode; }
  MonitorThread* getMonitorThread() const { return monitorThread_; }
  MqttThread* getMqttThread() const { return mqttThread_; }
  // Seconds since the application object was built.
  long long getUptimeInSeconds() const;
  DisplayThread* getDisplayThread() const { return displayThread_; }
  // The handlers of the REST API.
  ZephyrixFacade* getFacade() const { return facade_; }

  OperationStatus getOperationStatus() const;
  void setOperationStatus(OperationStatus status);
  std::string getOperationStatusMessage() const;
  static std::string getOperationStatusMessage(int status);

  // The orderly stop (SIGTERM, SIGINT): asks every worker to end at its next
  // sleep and waits for the operation and sensor threads, opens the relays
  // and stops the pumps, then closes the open energy interval into the
  // totals and writes the energy file. The caller ends the process; the
  // links and the web server threads are not waited for.
  void shutdown();
  // Meters up to now and closes the open interval into the totals.
  void closeOpenInterval();

  // Restarts the board through the system actions, the open energy interval
  // closed first.
  void reboot();
  // Checks the uploaded firmware package (or, for a roll-back, the kept
  // previous one) and starts its install in the background
  // (FirmwareUpgrade); 0 once started, -1 when refused (the reason in
  // *refusal when given).
  int upgrade(bool rollBack = false, std::string* refusal = nullptr);

 private:
  BlackLib::BlackGPIO* buttonGpio_ = nullptr;
  PulseFlow* pulseFlow_ = nullptr;
  std::string monitoringUrl_;
  int monitoringPort_ = DEFAULT_MONITORING_PORT;
  BlackLib::BlackGPIO* adcAddress0Gpio_ = nullptr;
  BlackLib::BlackGPIO* adcAddress1Gpio_ = nullptr;
  BlackLib::BlackGPIO* adcAddress2Gpio_ = nullptr;
  BlackLib::BlackGPIO* adcMuxEnable1Gpio_ = nullptr;
  BlackLib::BlackGPIO* adcMuxEnable2Gpio_ = nullptr;
  BlackLib::BlackSPI* adcSpi_ = nullptr;
  Ads1286* ads1286_ = nullptr;
  Mux74hc4051* adcMux1_ = nullptr;
  Mux74hc4051* adcMux2_ = nullptr;
  AnalogInput* a2d_ = nullptr;
  BlackLib::BlackUART* modbusUart_ = nullptr;
  BlackLib::BlackGPIO* rs485TxEnableGpio_ = nullptr;
  BlackLib::BlackGPIO* rs485RxEnableGpio_ = nullptr;
  BlackLib::BlackUART* displayUart_ = nullptr;
  BlackLib::BlackGPIO* autoInputGpio_ = nullptr;
  BlackLib::BlackGPIO* relay1Gpio_ = nullptr;
  BlackLib::BlackGPIO* relay2Gpio_ = nullptr;
  BlackLib::BlackGPIO* relay3Gpio_ = nullptr;
  BlackLib::BlackGPIO* thermostat1Gpio_ = nullptr;
  BlackLib::BlackGPIO* thermostat2Gpio_ = nullptr;
  BlackLib::BlackGPIO* thermostat3Gpio_ = nullptr;
  BlackLib::BlackGPIO* thermostat4Gpio_ = nullptr;
  BlackLib::BlackGPIO* option1Gpio_ = nullptr;
  BlackLib::BlackGPIO* option2Gpio_ = nullptr;
  BlackLib::BlackEQEP* pulseFlowEqep_ = nullptr;
  BlackLib::BlackPWM* pumpPwm1_ = nullptr;
  BlackLib::BlackPWM* pumpPwm2_ = nullptr;
  NtcThermistor* thermistor1_ = nullptr;
  NtcThermistor* thermistor2_ = nullptr;
  NtcThermistor* thermistor3_ = nullptr;
  NtcThermistor* thermistor4_ = nullptr;
  NtcThermistor* thermistor5_ = nullptr;
  GrundfosTemperature* grundfosTemperature1_ = nullptr;
  GrundfosTemperature* grundfosTemperature2_ = nullptr;
  GrundfosFlow* grundfosFlow_ = nullptr;
  GrundfosPressure* grundfosPressure_ = nullptr;
  Pyranometer* pyranometerPin3_ = nullptr;
  Pyranometer* pyranometerPin4_ = nullptr;
  MainElectricityMeter* mainElectrictyMeter_ = nullptr;
  TankElectricityMeter* tankElectrictyMeter_ = nullptr;
  Relay* relay1_ = nullptr;
  Relay* relay2_ = nullptr;
  Relay* relay3_ = nullptr;
  Thermostat* thermostat1_ = nullptr;
  Thermostat* thermostat2_ = nullptr;
  Thermostat* thermostat3_ = nullptr;
  Thermostat* thermostat4_ = nullptr;
  Option* zcomOption_ = nullptr;
  Option* option2_ = nullptr;
  VariableSpeedPump* vsp1_ = nullptr;
  VariableSpeedPump* vsp2_ = nullptr;
  std::vector<Relay*> relays_;
  std::vector<TemperatureSensor*> temperatureSensors_;
  std::vector<Thermostat*> thermostats_;
  std::map<FlowSensorType, FlowSensor*> flowSensors_;
  std::vector<VariableSpeedPump*> pumps_;
  Energy* energy_ = nullptr;
  Settings* settings_ = nullptr;
  Status* status_ = nullptr;
  Alarms* alarms_ = nullptr;
  Network* network_ = nullptr;
  SensorHistory* sensorHistory_ = nullptr;
  MonitorThread* monitorThread_ = nullptr;
  LogThread* logThread_ = nullptr;
  ModbusThread* modbusThread_ = nullptr;
  MqttThread* mqttThread_ = nullptr;
  DisplayThread* displayThread_ = nullptr;
  OverrideController* overrideController_ = nullptr;
  OperationThread* operationThread_ = nullptr;
  SensorThread* sensorThread_ = nullptr;
  // A plain word written only by the operation thread; atomic so that the
  // web, display and Modbus readers never race with it.
  std::atomic<int> operationStatus_{UNKNONW};
  std::optional<ModbusSettings::ModbusCommunication> modbusOverride_;
  ZephyrixFacade* facade_ = nullptr;
  std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
};

// Written once by main (or the simulator) before any worker starts.
extern Zephyrix* application;

#endif
