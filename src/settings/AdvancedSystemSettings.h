/*
 * Holds the advanced system settings as plain fields behind the SettingsLock it is given. Each
 * getter and setter reads or writes one field through that lock. The JSON and default loaders hold
 * the lock across all fields, so a load is seen whole. jsonObject_ is only a cache that
 * getJsonObject refills on every call, and instances cannot be copied.
 */
#ifndef ZEPHYRIX_ADVANCEDSYSTEMSETTINGS_H
#define ZEPHYRIX_ADVANCEDSYSTEMSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// "advancedSystemSettings": pump speed control, the sensors of the commercial
// collector and storage loops, and the size of the collector field.
// Temperatures in whole degrees Fahrenheit, speeds in percent, sensor numbers
// the indices 0..6 of T1..T7, areas in square feet.
class AdvancedSystemSettings {
 public:
  // The given lock is copied into lock_; with no argument a default-constructed SettingsLock is
  // used.
  explicit AdvancedSystemSettings(const SettingsLock& lock = SettingsLock());
  AdvancedSystemSettings(const AdvancedSystemSettings&) = delete;
  AdvancedSystemSettings& operator=(const AdvancedSystemSettings&) = delete;

  // Each call is locked on its own, so two separate calls may see values from different loads.
  int getLowestHxBypassTemperature() const { return lock_.read(lowestHxBypassTemperature_); }
  void setLowestHxBypassTemperature(int value) { lock_.write(lowestHxBypassTemperature_, value); }
  bool isUseVariableSpeedCollectorPump() const { return lock_.read(useVariableSpeedCollectorPump_); }
  void setUseVariableSpeedCollectorPump(bool value) { lock_.write(useVariableSpeedCollectorPump_, value); }
  bool isUseLegacyVariableSpeedControl() const { return lock_.read(useLegacyVariableSpeedControl_); }
  void setUseLegacyVariableSpeedControl(bool value) { lock_.write(useLegacyVariableSpeedControl_, value); }
  bool isUseFixedSpeedControl() const { return lock_.read(useFixedSpeedControl_); }
  void setUseFixedSpeedControl(bool value) { lock_.write(useFixedSpeedControl_, value); }
  // Sensor numbers are stored as given, with no clamp to 0..6.
  int getCollectorPumpHotTemperatureSensorNumber() const {
    return lock_.read(collectorPumpHotTemperatureSensorNumber_);
  }
  void setCollectorPumpHotTemperatureSensorNumber(int value) {
    lock_.write(collectorPumpHotTemperatureSensorNumber_, value);
  }
  int getCollectorPumpColdTemperatureSensorNumber() const {
    return lock_.read(collectorPumpColdTemperatureSensorNumber_);
  }
  void setCollectorPumpColdTemperatureSensorNumber(int value) {
    lock_.write(collectorPumpColdTemperatureSensorNumber_, value);
  }
  // Speeds are stored as given; loadFromJsonObject uses 75 when the key is missing.
  int getCollectorPumpSpeed() const { return lock_.read(collectorPumpSpeed_); }
  void setCollectorPumpSpeed(int value) { lock_.write(collectorPumpSpeed_, value); }
  bool isUseVariableSpeedStoragePump() const { return lock_.read(useVariableSpeedStoragePump_); }
  void setUseVariableSpeedStoragePump(bool value) { lock_.write(useVariableSpeedStoragePump_, value); }
  int getStoragePumpSpeed() const { return lock_.read(storagePumpSpeed_); }
  void setStoragePumpSpeed(int value) { lock_.write(storagePumpSpeed_, value); }
  int getStoragePumpHotTemperatureSensorNumber() const { return lock_.read(storagePumpHotTemperatureSensorNumber_); }
  void setStoragePumpHotTemperatureSensorNumber(int value) {
    lock_.write(storagePumpHotTemperatureSensorNumber_, value);
  }
  int getStoragePumpColdTemperatureSensorNumber() const { return lock_.read(storagePumpColdTemperatureSensorNumber_); }
  void setStoragePumpColdTemperatureSensorNumber(int value) {
    lock_.write(storagePumpColdTemperatureSensorNumber_, value);
  }
  int getNumberOfPlenarA() const { return lock_.read(numberOfPlenarA_); }
  void setNumberOfPlenarA(int value) { lock_.write(numberOfPlenarA_, value); }
  int getNumberOfPlenarB() const { return lock_.read(numberOfPlenarB_); }
  void setNumberOfPlenarB(int value) { lock_.write(numberOfPlenarB_, value); }
  int getNumberOfPlenarC() const { return lock_.read(numberOfPlenarC_); }
  void setNumberOfPlenarC(int value) { lock_.write(numberOfPlenarC_, value); }
  float getCustomCollectorArea() const { return lock_.read(customCollectorArea_); }
  void setCustomCollectorArea(float value) { lock_.write(customCollectorArea_, value); }

  // Not const, because it rewrites jsonObject_ before returning it.
  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Returns 0 on success, or -1 when a value cannot be converted.
  int loadFromJsonObject(Json::Value json);
  // Always returns 0, even for an unknown system type.
  int loadDefaults(SystemSettings::SystemType type);

 private:
  // Only getJsonObject writes this cache.
  Json::Value jsonObject_;
  // These initial values equal what loadDefaults sets for a type other than ZCOM, and
  // collectorPumpSpeed starts at 75.
  int lowestHxBypassTemperature_ = 35;
  bool useVariableSpeedCollectorPump_ = false;
  bool useLegacyVariableSpeedControl_ = true;
  bool useFixedSpeedControl_ = false;
  int collectorPumpHotTemperatureSensorNumber_ = 6;
  int collectorPumpColdTemperatureSensorNumber_ = 5;
  int collectorPumpSpeed_ = 75;
  bool useVariableSpeedStoragePump_ = false;
  int storagePumpSpeed_ = 75;
  int storagePumpHotTemperatureSensorNumber_ = 4;
  int storagePumpColdTemperatureSensorNumber_ = 3;
  int numberOfPlenarA_ = 0;
  int numberOfPlenarB_ = 0;
  int numberOfPlenarC_ = 0;
  float customCollectorArea_ = 0.0f;
  SettingsLock lock_;
};

#endif
