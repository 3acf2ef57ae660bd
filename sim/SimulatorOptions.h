#ifndef ZEPHYRIX_SIM_SIMULATOROPTIONS_H
#define ZEPHYRIX_SIM_SIMULATOROPTIONS_H

#include <ctime>
#include <string>
#include <vector>

// The command line of zephyrix-sim. Scripts and users rely on these names and
// forms; new options may be added, none changed.
class SimulatorOptions {
 public:
  enum class Plant { SUNNY, MANUAL };
  enum class Outcome {
    RUN,   // options are good
    HELP,  // --help: print usage() and exit 0
    BAD    // getError() says why; exit 2
  };

  static const char* const DEFAULT_TIME_ZONE;  // "US/Pacific"
  static const int DEFAULT_HTTP_PORT = 9090;
  // Off unless asked for: parallel runs would contend for one port.
  static const int DEFAULT_MODBUS_PORT = 0;
  static const char* const DEFAULT_MONITOR_HOST;  // "127.0.0.1"
  // A port nothing listens on: a run uploads nowhere unless told where.
  static const int DEFAULT_MONITOR_PORT = 1;
  // A closed port on loopback: the internet probe never leaves the machine.
  static const char* const DEFAULT_INTERNET_PROBE;  // "http://127.0.0.1:9/"
  static const char* const DEFAULT_ETH0_ADDRESS;    // "192.168.1.50"
  static constexpr double DEFAULT_TANK_TEMPERATURE_IN_F = 80.0;
  static constexpr double DEFAULT_STATUS_INTERVAL_IN_SECONDS = 600.0;

  // Reads argv[1..argc-1]. The first problem found ends the parse.
  Outcome parse(int argc, const char* const argv[]);
  const std::string& getError() const { return error_; }
  static std::string usage();

  // Empty: a new temporary directory.
  const std::string& getRootDirectory() const { return rootDirectory_; }
  // Whether --start was given; the local time it names, as calendar fields
  // (tm_isdst -1), to be read in the zone of getTimeZone().
  bool hasStart() const { return hasStart_; }
  const struct tm& getStart() const { return start_; }
  const std::string& getTimeZone() const { return timeZone_; }
  // --speed max.
  bool isMaxSpeed() const { return maxSpeed_; }
  double getSpeed() const { return speed_; }
  // 0: until interrupted.
  double getDurationInSeconds() const { return durationInSeconds_; }
  Plant getPlant() const { return plant_; }
  const std::string& getScenarioPath() const { return scenarioPath_; }
  const std::string& getTracePath() const { return tracePath_; }
  // 0 turns the link off.
  int getHttpPort() const { return httpPort_; }
  int getModbusPort() const { return modbusPort_; }
  const std::string& getMonitorHost() const { return monitorHost_; }
  // Empty: no Modbus RTU.
  const std::string& getModbusRtuDevice() const { return modbusRtuDevice_; }
  bool isModbusDebug() const { return modbusDebug_; }
  int getMonitorPort() const { return monitorPort_; }
  // Empty: the MQTT client follows the settings.
  const std::string& getMqttHost() const { return mqttHost_; }
  int getMqttPort() const { return mqttPort_; }
  // Empty: the display port is absent.
  const std::string& getDisplayDevice() const { return displayDevice_; }
  const std::string& getInternetProbe() const { return internetProbe_; }
  // The simulated interfaces' IPv4 addresses; "" for none.
  const std::string& getEth0Address() const { return eth0Address_; }
  const std::string& getWlan0Address() const { return wlan0Address_; }
  double getTankTemperatureInF() const { return tankTemperatureInF_; }
  // --console: the controller's console on the terminal too.
  bool isConsole() const { return console_; }
  // --safe-outputs: only make the outputs of the --root board safe.
  bool isSafeOutputs() const { return safeOutputs_; }
  // 0: no status lines.
  double getStatusIntervalInSeconds() const { return statusIntervalInSeconds_; }

 private:
  // Each returns false after setting error_.
  bool setOption(const std::string& name, const std::string& value);
  bool parseStart(const std::string& value);
  bool parseTimeZone(const std::string& value);
  bool parseSpeed(const std::string& value);
  bool parsePort(const std::string& name, const std::string& value, int* port);
  bool parseInterfaceAddress(const std::string& name, const std::string& value, std::string* address);
  bool parsePositiveSeconds(const std::string& name, const std::string& value, bool zeroAllowed, double* seconds);
  bool bad(const std::string& message);

  std::string error_;
  std::string rootDirectory_;
  bool hasStart_ = false;
  struct tm start_ {};
  std::string timeZone_ = DEFAULT_TIME_ZONE;
  bool maxSpeed_ = false;
  double speed_ = 1.0;
  double durationInSeconds_ = 0.0;
  Plant plant_ = Plant::SUNNY;
  std::string scenarioPath_;
  std::string tracePath_;
  int httpPort_ = DEFAULT_HTTP_PORT;
  int modbusPort_ = DEFAULT_MODBUS_PORT;
  std::string monitorHost_ = DEFAULT_MONITOR_HOST;
  std::string modbusRtuDevice_;
  bool modbusDebug_ = false;
  int monitorPort_ = DEFAULT_MONITOR_PORT;
  std::string displayDevice_;
  std::string mqttHost_;
  int mqttPort_ = 1883;
  std::string internetProbe_ = DEFAULT_INTERNET_PROBE;
  std::string eth0Address_ = DEFAULT_ETH0_ADDRESS;
  std::string wlan0Address_;
  double tankTemperatureInF_ = DEFAULT_TANK_TEMPERATURE_IN_F;
  double statusIntervalInSeconds_ = DEFAULT_STATUS_INTERVAL_IN_SECONDS;
  bool safeOutputs_ = false;
  bool console_ = false;
};

#endif
