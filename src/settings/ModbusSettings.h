#ifndef ZEPHYRIX_MODBUSSETTINGS_H
#define ZEPHYRIX_MODBUSSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"

// "modbusSettings": whether and how the Modbus server runs.
class ModbusSettings {
 public:
  // Stored as an int: a posted value outside the list is kept as given.
  enum ModbusCommunication : int { MODBUS_NONE = 0, MODBUS_RTU = 1, MODBUS_TCP = 2, MODBUS_TCP_PI = 3 };

  explicit ModbusSettings(const SettingsLock& lock = SettingsLock());
  ModbusSettings(const ModbusSettings&) = delete;
  ModbusSettings& operator=(const ModbusSettings&) = delete;

  ModbusCommunication getModbusCommunication() const { return lock_.read(modbusCommunication_); }
  void setModbusCommunication(ModbusCommunication modbusCommunication) {
    lock_.write(modbusCommunication_, modbusCommunication);
  }

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

 private:
  Json::Value jsonObject_;
  ModbusCommunication modbusCommunication_ = MODBUS_NONE;
  SettingsLock lock_;
};

#endif
