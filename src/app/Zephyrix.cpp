#include "src/app/Zephyrix.h"

#include <chrono>
#include <iostream>

#include "hal/BlackEQEP.h"
#include "hal/BlackGPIO.h"
#include "hal/BlackPWM.h"
#include "hal/BlackSPI.h"
#include "hal/BlackThread.h"
#include "hal/BlackUART.h"
#include "platform/SystemActions.h"
#include "src/app/FirmwareUpgrade.h"
#include "src/app/SafeOutputs.h"
#include "src/app/ZephyrixFacade.h"
#include "src/control/Alarms.h"
#include "src/control/OperationThread.h"
#include "src/control/Option.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/Thermostat.h"
#include "src/control/VariableSpeedPump.h"
#include "src/links/DisplayThread.h"
#include "src/links/ModbusThread.h"
#include "src/links/MqttThread.h"
#include "src/links/MonitorThread.h"
#include "src/network/Network.h"
#include "src/records/Energy.h"
#include "src/records/LogThread.h"
#include "src/records/SensorHistory.h"
#include "src/records/Status.h"
#include "src/sensors/Ads1286.h"
#include "src/sensors/AnalogInput.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/Mux74hc4051.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorChannels.h"
#include "src/sensors/SensorThread.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/settings/Settings.h"

Zephyrix* application = nullptr;

const char* const Zephyrix::VERSION = ZX_VERSION;
const char* const Zephyrix::DEFAULT_MONITORING_HOST = "monitor.zephyrix.example";

Zephyrix::Zephyrix() : monitoringUrl_(DEFAULT_MONITORING_HOST) {
  using namespace BlackLib;
  // Construction order matters: GPIO, SPI, PWM and counter objects claim and
  // configure their pins when built.

  // 1. Analog front end: multiplexer address and enable lines, the ADC's SPI
  // link, the ADC, the two multiplexers and the analog input over them.
  adcAddress0Gpio_ = new BlackGPIO(GPIO_30, output, SecureMode);
  adcAddress1Gpio_ = new BlackGPIO(GPIO_60, output, SecureMode);
  adcAddress2Gpio_ = new BlackGPIO(GPIO_31, output, SecureMode);
  // The enable lines are active low: both multiplexers start disabled.
  adcMuxEnable1Gpio_ = new BlackGPIO(GPIO_65, high, SecureMode);
  adcMuxEnable2Gpio_ = new BlackGPIO(GPIO_22, high, SecureMode);
  adcSpi_ = new BlackSPI(SPI1_0, 16, 3, 10000);
  ads1286_ = new Ads1286(adcSpi_);
  adcMux1_ = new Mux74hc4051(adcAddress0Gpio_, adcAddress1Gpio_, adcAddress2Gpio_, adcMuxEnable1Gpio_);
  adcMux2_ = new Mux74hc4051(adcAddress0Gpio_, adcAddress1Gpio_, adcAddress2Gpio_, adcMuxEnable2Gpio_);
  a2d_ = new AnalogInput(ads1286_, adcMux1_, adcMux2_);

  // 2. Digital inputs and outputs, pulse counter, pump PWMs.
  autoInputGpio_ = new BlackGPIO(GPIO_115, input, SecureMode);
  relay1Gpio_ = new BlackGPIO(SafeOutputs::RELAY_PINS[RELAY1], output, SecureMode);
  relay2Gpio_ = new BlackGPIO(SafeOutputs::RELAY_PINS[RELAY2], output, SecureMode);
  relay3Gpio_ = new BlackGPIO(SafeOutputs::RELAY_PINS[RELAY3], output, SecureMode);
  thermostat1Gpio_ = new BlackGPIO(GPIO_45, input, SecureMode);
  thermostat2Gpio_ = new BlackGPIO(GPIO_68, input, SecureMode);
  thermostat3Gpio_ = new BlackGPIO(GPIO_23, input, SecureMode);
  thermostat4Gpio_ = new BlackGPIO(GPIO_26, input, SecureMode);
  pulseFlowEqep_ = new BlackEQEP(EQEP2);
  pumpPwm1_ = new BlackPWM(SafeOutputs::PUMP_PWMS[COLLECTOR_PUMP]);
  pumpPwm2_ = new BlackPWM(SafeOutputs::PUMP_PWMS[STORAGE_PUMP]);
  buttonGpio_ = new BlackGPIO(GPIO_47, input, SecureMode);
  option1Gpio_ = new BlackGPIO(GPIO_46, input, SecureMode);
  option2Gpio_ = new BlackGPIO(GPIO_27, input, SecureMode);

  // 3. Temperature sensors T1..T7.
  thermistor1_ = new NtcThermistor(a2d_, SensorChannels::TEMPERATURE[T1], "T1");
  thermistor2_ = new NtcThermistor(a2d_, SensorChannels::TEMPERATURE[T2], "T2");
  thermistor3_ = new NtcThermistor(a2d_, SensorChannels::TEMPERATURE[T3], "T3");
  thermistor4_ = new NtcThermistor(a2d_, SensorChannels::TEMPERATURE[T4], "T4");
  thermistor5_ = new NtcThermistor(a2d_, SensorChannels::TEMPERATURE[T5], "T5");
  grundfosTemperature1_ = new GrundfosTemperature(a2d_, SensorChannels::TEMPERATURE[T6], "T6");
  grundfosTemperature2_ = new GrundfosTemperature(a2d_, SensorChannels::TEMPERATURE[T7], "T7");
  temperatureSensors_ = {thermistor1_, thermistor2_,          thermistor3_,         thermistor4_,
                         thermistor5_, grundfosTemperature1_, grundfosTemperature2_};

  // 4. Flow sensors.
  grundfosFlow_ = new GrundfosFlow(a2d_, SensorChannels::VFS_FLOW, "VFS Flow");
  pulseFlow_ = new PulseFlow(pulseFlowEqep_, "Pulse Flow");
  flowSensors_[VFS_FLOW_SENSOR] = grundfosFlow_;
  flowSensors_[PULSE_FLOW_SENSOR] = pulseFlow_;

  // 5. Irradiance, electricity and pressure on the shared terminal pins.
  pyranometerPin3_ = new Pyranometer(a2d_, SensorChannels::TERMINAL_PIN_3, "Pyranometer on Pin 3");
  pyranometerPin4_ = new Pyranometer(a2d_, SensorChannels::TERMINAL_PIN_4, "Pyranometer on Pin 4");
  mainElectrictyMeter_ = new MainElectricityMeter(a2d_, SensorChannels::TERMINAL_PIN_3, "Main Electricity Meter");
  tankElectrictyMeter_ = new TankElectricityMeter(a2d_, SensorChannels::TERMINAL_PIN_4, "Tank Electricity Meter");
  grundfosPressure_ = new GrundfosPressure(a2d_, SensorChannels::TERMINAL_PIN_3, "Pressure");

  // 6. Relays (each starts open), thermostats, options, pumps (each starts
  // running at 0 %).
  relay1_ = new Relay(relay1Gpio_, "Relay 1");
  relay2_ = new Relay(relay2Gpio_, "Relay 2");
  relay3_ = new Relay(relay3Gpio_, "Relay 3");
  relays_ = {relay1_, relay2_, relay3_};
  thermostat1_ = new Thermostat(thermostat1Gpio_, "Z1");
  thermostat2_ = new Thermostat(thermostat2Gpio_, "Z2");
  thermostat3_ = new Thermostat(thermostat3Gpio_, "Z3");
  thermostat4_ = new Thermostat(thermostat4Gpio_, "Z4");
  thermostats_ = {thermostat1_, thermostat2_, thermostat3_, thermostat4_};
  zcomOption_ = new Option(option1Gpio_, "ZCOM Select");
  option2_ = new Option(option2Gpio_, "Option 2");
  vsp1_ = new VariableSpeedPump(pumpPwm1_, "Collector Pump");
  vsp2_ = new VariableSpeedPump(pumpPwm2_, "Storage Pump");
  pumps_ = {vsp1_, vsp2_};

  // 7. The energy meter, the serial ports and the RS-485 driver enables
  // (claimed only).
  energy_ = new Energy();
  displayUart_ = new BlackUART(UART1);
  modbusUart_ = new BlackUART(UART2);
  rs485TxEnableGpio_ = new BlackGPIO(GPIO_49, input, SecureMode);
  rs485RxEnableGpio_ = new BlackGPIO(GPIO_48, input, SecureMode);

  // 8. The settings as their constructor leaves them (init reads the file),
  // the workers, then the manual override over the relays and pumps of step 6.
  settings_ = new Settings();
  // The fitted sensors' ranges and scales come from the sensor settings.
  for (Sensor* scaled : std::initializer_list<Sensor*>{grundfosFlow_, pulseFlow_, pyranometerPin3_, pyranometerPin4_,
                                                       mainElectrictyMeter_, tankElectrictyMeter_}) {
    scaled->setSensorRanges(settings_->getSensorSettings());
  }
  network_ = new Network(settings_->getNetworkSettings()->getNetworkType(), settings_->getNetworkSettings());
  // The server probe asks the monitoring host of the moment.
  network_->getReachabilityProbe().setServerUrlSource([this] { return getMonitoringUrl(); });
  status_ = new Status();
  alarms_ = new Alarms();
  sensorHistory_ = new SensorHistory();
  monitorThread_ = new MonitorThread();
  logThread_ = new LogThread();
  modbusThread_ = new ModbusThread();
  mqttThread_ = new MqttThread();
  displayThread_ = new DisplayThread(displayUart_);
  sensorThread_ = new SensorThread();
  overrideController_ = new OverrideController(relays_, pumps_);
  operationThread_ = new OperationThread();
  facade_ = new ZephyrixFacade(this);
}

long long Zephyrix::getUptimeInSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt_).count();
}

int Zephyrix::init() {
  restoreState();
  startWorkers();
  return 0;
}

void Zephyrix::restoreState() {
  std::cout << "loading settings from file" << std::endl;
  settings_->loadFromFile();
  std::cout << "network_->setPrimaryNetworkInterface(getSettings()->getNetworkSettings()->getNetworkType());"
            << std::endl;
  network_->setPrimaryNetworkInterface(getSettings()->getNetworkSettings()->getNetworkType());
  std::cout << "getEnergy()->init()" << std::endl;
  getEnergy()->init();
  status_->repairCsvFiles();
  // The owner learns of an upgrade that did not take: the alarm lasts until
  // the controller starts again.
  Json::Value upgrade = FirmwareUpgrade::reportLastOutcome();
  std::string result = upgrade.get("result", "").asString();
  alarms_->set(Alarms::UPGRADE_FAILED, result == "failed" || result == "rolled back",
               "Firmware upgrade to " + upgrade.get("version", "").asString() + " " + result + ": " +
                   upgrade.get("reason", "").asString());
}

void Zephyrix::startWorkers() {
  displayThread_->init();
  monitorThread_->run();
  logThread_->run();
  displayThread_->run();
  sensorThread_->run();
  operationThread_->run();
  // The Modbus server runs only when the settings ask for it; a change of
  // the setting takes effect at the next start.
  ModbusSettings::ModbusCommunication modbus =
      modbusOverride_ ? *modbusOverride_ : settings_->getModbusSettings()->getModbusCommunication();
  if (modbus != ModbusSettings::MODBUS_NONE) {
    modbusThread_->setServerType(modbus);
    modbusThread_->run();
  }
  // Idle while the settings leave it off; it follows them as they change.
  mqttThread_->run();
}

void Zephyrix::setMonitoringServer(const std::string& host, int port) {
  monitoringUrl_ = host;
  monitoringPort_ = port;
}

FlowSensor* Zephyrix::getFlowSensor(FlowSensorType type) const {
  auto found = flowSensors_.find(type);
  return found == flowSensors_.end() ? nullptr : found->second;
}

Zephyrix::FlowSensorType Zephyrix::getFlowSensorTypeFromSettings(SensorSettings::EnergyFlowSensorType type) {
  return type == SensorSettings::PULSE ? PULSE_FLOW_SENSOR : VFS_FLOW_SENSOR;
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
    case COLLECTOR_HIGH_LIMIT:
      return "Collector temperature above HIGH LIMIT.\nSolar pump stopped to protect the collector loop";
    default:
      return "UNKONWN STATUS";
  }
}

void Zephyrix::shutdown() {
  // The workers that switch outputs or meter end first, each at its next
  // sleep, so nothing switches a relay back on or meters after the close.
  for (BlackLib::BlackThread* worker : std::initializer_list<BlackLib::BlackThread*>{
           operationThread_, sensorThread_, logThread_, monitorThread_, displayThread_, modbusThread_}) {
    worker->requestStop();
  }
  for (BlackLib::BlackThread* worker : std::initializer_list<BlackLib::BlackThread*>{operationThread_, sensorThread_}) {
    if (worker->isCreated()) {
      worker->waitUntilFinish();
    }
  }
  SafeOutputs::apply(relays_, pumps_);
  closeOpenInterval();
  // The broker hears "offline" from an orderly stop; a crash leaves it to the
  // will.
  if (mqttThread_ != nullptr && mqttThread_->isCreated()) {
    mqttThread_->shutdown();
  }
  std::cout << "Zephyrix stopped: relays open, pumps stopped, energy saved" << std::endl;
}

void Zephyrix::closeOpenInterval() {
  energy_->accumulateEnergy();
  float btu = energy_->getIntervalEnergyInBtuAndResetAccumulator();
  std::cout << "Closed the open energy interval at " << btu << " BTU" << std::endl;
}

void Zephyrix::reboot() {
  // The open energy interval would be lost with the restart.
  closeOpenInterval();
  // What the callers have just written (settings, network files) goes to the
  // flash before the restart.
  BlackLib::systemActions().syncFileSystems();
  BlackLib::systemActions().reboot();
}

int Zephyrix::upgrade(bool rollBack, std::string* refusal) {
  return FirmwareUpgrade::start(rollBack ? FirmwareUpgrade::Request::ROLL_BACK : FirmwareUpgrade::Request::UPGRADE,
                                refusal);
}
