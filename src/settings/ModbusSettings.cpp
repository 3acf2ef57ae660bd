/*
 * Holds the Modbus mode as one int behind the shared settings lock and converts it to and from the
 * "modbusCommunication" key.
 */
#include "src/settings/ModbusSettings.h"

#include "src/settings/SettingsJson.h"

ModbusSettings::ModbusSettings(const SettingsLock& lock) : lock_(lock) {}

Json::Value ModbusSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["modbusCommunication"] = static_cast<int>(modbusCommunication_);
  return jsonObject_;
}

std::string ModbusSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int ModbusSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // An absent key gives MODBUS_NONE. A value that asInt cannot convert throws; the error is
    // reported and -1 returned.
    setModbusCommunication(static_cast<ModbusCommunication>(json.get("modbusCommunication", 0).asInt()));
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int ModbusSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

int ModbusSettings::loadDefaults() {
  setModbusCommunication(MODBUS_NONE);
  return 0;
}
