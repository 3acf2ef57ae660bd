/*
 * Declares the relay 2 aquastat section of the settings tree. Each field has a getter and a setter
 * that go through the SettingsLock handed to the constructor. The .cpp methods convert the fields
 * to and from JSON and load the factory values. A default-made lock serves an object built on its
 * own.
 */
#ifndef ZEPHYRIX_RELAYTWOSETTINGS_H
#define ZEPHYRIX_RELAYTWOSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/AquastatMode.h"
#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// "relayTwoSettings": the aquastat on relay 2. Temperatures in whole degrees
// Fahrenheit; the sensor number is the index 0..6 of T1..T7.
class RelayTwoSettings {
 public:
  explicit RelayTwoSettings(const SettingsLock& lock = SettingsLock());
  // Neither copied nor assigned, unlike RelayTimerSettings, whose copy gets a lock of its own.
  RelayTwoSettings(const RelayTwoSettings&) = delete;
  RelayTwoSettings& operator=(const RelayTwoSettings&) = delete;

  int getOnTemperature() const { return lock_.read(onTemperature_); }
  void setOnTemperature(int value) { lock_.write(onTemperature_, value); }
  int getOffTemperature() const { return lock_.read(offTemperature_); }
  void setOffTemperature(int value) { lock_.write(offTemperature_, value); }
  int getTemperatureSensorNumber() const { return lock_.read(temperatureSensorNumber_); }
  void setTemperatureSensorNumber(int value) { lock_.write(temperatureSensorNumber_, value); }
  int getHysteresis() const { return lock_.read(hysteresis_); }
  void setHysteresis(int value) { lock_.write(hysteresis_, value); }
  bool isUseThermostats() const { return lock_.read(useThermostats_); }
  void setUseThermostats(bool value) { lock_.write(useThermostats_, value); }
  bool isUseThermostat1() const { return lock_.read(useThermostat1_); }
  void setUseThermostat1(bool value) { lock_.write(useThermostat1_, value); }
  bool isUseThermostat2() const { return lock_.read(useThermostat2_); }
  void setUseThermostat2(bool value) { lock_.write(useThermostat2_, value); }
  bool isUseThermostat3() const { return lock_.read(useThermostat3_); }
  void setUseThermostat3(bool value) { lock_.write(useThermostat3_, value); }
  bool isUseThermostat4() const { return lock_.read(useThermostat4_); }
  void setUseThermostat4(bool value) { lock_.write(useThermostat4_, value); }
  AquastatMode getAquastatMode() const { return lock_.read(aquastatMode_); }
  void setAquastatMode(AquastatMode value) { lock_.write(aquastatMode_, value); }

  // Bit 0 for thermostat Z1 through bit 3 for Z4 (useThermostats_ is not in it).
  unsigned int getUseThermostatsBitfield() const;

  Json::Value getJsonObject();
  std::string getAsJsonString();
  // The four thermostat flags are read only when "useThermostats" is true,
  // otherwise cleared.
  int loadFromJsonObject(Json::Value json);
  int loadDefaults(SystemSettings::SystemType type);

 private:
  // The object getJsonObject writes into and returns a copy of; nothing here reads it back.
  Json::Value jsonObject_;
  // These start values hold only until loadDefaults or a load runs. Two differ from the factory
  // values: sensor 2 (T3) here against 1 (T2), and hysteresis 0 against 5.
  int onTemperature_ = 160;
  int offTemperature_ = 150;
  int temperatureSensorNumber_ = 2;
  int hysteresis_ = 0;
  // The master flag. loadFromJsonObject clears the four flags below when it is false, but the
  // setters keep each flag independent.
  bool useThermostats_ = false;
  bool useThermostat1_ = false;
  bool useThermostat2_ = false;
  bool useThermostat3_ = false;
  bool useThermostat4_ = false;
  AquastatMode aquastatMode_ = AQUASTAT_HEATING_MODE;
  // Every accessor above reads or writes through this lock.
  SettingsLock lock_;
};

#endif
