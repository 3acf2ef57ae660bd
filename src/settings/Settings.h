#ifndef ZEPHYRIX_SETTINGS_H
#define ZEPHYRIX_SETTINGS_H

#include <json/json.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "src/settings/DatetimeSettings.h"
#include "src/settings/LoginSettings.h"
#include "src/settings/ModbusSettings.h"
#include "src/settings/MqttSettings.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// The root of the settings tree: all configuration of the controller, one
// JSON document kept in the settings file and exchanged whole with the web
// interface. Every worker reads its parameters through the section getters at
// the moment it needs them. The whole tree shares one lock (see SettingsLock).
class Settings {
 public:
  // Under the system root.
  static const std::string saveFileName_;
  // A longer settings file is not one this controller wrote: it is kept
  // aside like any other file that does not parse.
  static const std::size_t MAX_FILE_BYTES = 1 << 20;

  // Sections with their initial values; nothing is loaded.
  Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  SystemSettings* getSystemSettings() const { return systemSettings_.get(); }
  LoginSettings* getLoginSettings() const { return loginSettings_.get(); }
  DatetimeSettings* getDatetimeSettings() const { return datetimeSettings_.get(); }
  ModbusSettings* getModbusSettings() const { return modbusSettings_.get(); }
  OperationSettings* getOperationSettings() const { return operationSettings_.get(); }
  SensorSettings* getSensorSettings() const { return sensorSettings_.get(); }
  NetworkSettings* getNetworkSettings() const { return networkSettings_.get(); }
  MqttSettings* getMqttSettings() const { return mqttSettings_.get(); }

  // The last document read from the file with its eight sections refreshed:
  // keys of the file beyond the sections survive a load and a save.
  Json::Value getJsonObject();
  std::string getAsJsonString();

  // Held to read several settings as one snapshot (a record that must not
  // mix values from before and after a load).
  std::unique_lock<std::recursive_mutex> hold() const { return lock_.hold(); }

  // The display's settings form, 25 fields: the solar relay settings, the
  // wireless interface's current address, the gateway and subnet mask, the
  // address and encryption types, drain-back, then the live override flag
  // and operation status the caller read.
  std::string getAsDisplayCsv(const std::array<int, 4>& wirelessIpAddress, bool overrideEnabled,
                              int operationStatus);

  // Replaces the settings file atomically; 0, or -1 (reported on standard
  // error, old file left as it was, the reason in *error when given) when it
  // cannot be written.
  int saveToFile(std::string* error = nullptr);
  // A change is acknowledged only once it is on the medium: saves the
  // running settings, and when that fails loads `saved` (the document the
  // file holds, taken before the change) back into the running settings.
  // "" when saved, else the one-line reason.
  std::string saveOrRestore(const Json::Value& saved);
  // Loads the settings file. Without a usable file the controller runs on the
  // factory defaults; a file that cannot be used is kept aside beside it.
  int loadFromFile();
  // Loads a whole document section by section (an absent section loads as
  // all fallbacks), then lets the ZCOM selector input correct the system type.
  // -1 when an error escaped the sections.
  int loadFromJsonObject(Json::Value document);
  // A "systemSettings" object: the type and its defaults.
  int updateSystemType(Json::Value json);
  // A "datetimeSettings" object: the zone, and the clocks when it holds a
  // valid "newTime".
  int updateDatetime(Json::Value json);
  // The control and sensor sections take the defaults of the current type.
  int updateDefaultsForSystemTypeChange();
  // Factory values of every section, for an open-loop residential system.
  int loadDefaults();

 private:
  // The file loaded at start-up: its sections over the factory values of
  // its system type, the zone applied.
  void loadFileSections(const Json::Value& document);
  void loadDatetimeSection(const Json::Value& section);
  int loadSections(const Json::Value& document);
  // Returns true when the selector changed the system type (a save is due).
  bool applyZcomSelector();

  Json::Value jsonObject_;
  std::string displayCsv_;
  SettingsLock lock_;
  std::unique_ptr<SystemSettings> systemSettings_;
  std::unique_ptr<LoginSettings> loginSettings_;
  std::unique_ptr<DatetimeSettings> datetimeSettings_;
  std::unique_ptr<ModbusSettings> modbusSettings_;
  std::unique_ptr<OperationSettings> operationSettings_;
  std::unique_ptr<SensorSettings> sensorSettings_;
  std::unique_ptr<NetworkSettings> networkSettings_;
  std::unique_ptr<MqttSettings> mqttSettings_;

  // Saves from the web and display threads: the file always ends up holding
  // the latest snapshot taken, whatever order the writes finish in.
  unsigned long snapshotCount_ = 0;  // under lock_
  std::mutex fileMutex_;
  unsigned long savedSnapshot_ = 0;  // under fileMutex_
};

#endif
