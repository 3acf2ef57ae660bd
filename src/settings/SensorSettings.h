/*
 * Declares the sensor section of the settings tree. As a SensorRanges, it lets code that holds
 * that interface read the flow, pulse, electricity and pyranometer scaling from these settings
 * through the overridden getters. Every getter and setter goes through the SettingsLock passed to
 * the constructor. Loading names the live temperature sensors through the private helper.
 */
#ifndef ZEPHYRIX_SENSORSETTINGS_H
#define ZEPHYRIX_SENSORSETTINGS_H

#include <json/json.h>

#include <array>
#include <string>

#include "src/sensors/SensorRanges.h"
#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// "sensorSettings": which flow, pressure, electricity and irradiance inputs
// are fitted and how they are scaled, and the display names of T1..T7.
class SensorSettings : public SensorRanges {
 public:
  // Sizes the name array and bounds the name loop in loadFromJsonObject.
  static const int NUMBER_OF_TEMPERATURE_SENSORS = 7;

  // The enumerator values are stored as plain ints in the JSON, so changing a number changes what
  // existing saved files mean.
  enum EnergyFlowSensorType : int { GRUNDFOS_FLOW = 1, PULSE = 2 };
  // loadDefaults picks GRUNDFOS_PRESSURE, while a missing "meteringMode" key loads 0, NO_METERING.
  enum MeteringMode : int { NO_METERING = 0, GRUNDFOS_PRESSURE = 1, ELECTRICITY = 2 };
  // A missing "pyranometerMode" key loads 0, NO_PYRANOMETER, as loadDefaults does.
  enum PyranometerMode : int { NO_PYRANOMETER = 0, PIN_3 = 1, PIN_4 = 2, PIN_3_AND_4 = 3 };

  explicit SensorSettings(const SettingsLock& lock = SettingsLock());
  // Not copyable or assignable; the tree holds the section by pointer, bound to the tree's lock.
  SensorSettings(const SensorSettings&) = delete;
  SensorSettings& operator=(const SensorSettings&) = delete;

  bool isUseGrundfosFlowSensor() const { return lock_.read(useGrundfosFlowSensor_); }
  void setUseGrundfosFlowSensor(bool value) { lock_.write(useGrundfosFlowSensor_, value); }
  // Litres per minute.
  int getGrundfosFlowLowRange() const override { return lock_.read(grundfosFlowLowRange_); }
  void setGrundfosFlowLowRange(int value) { lock_.write(grundfosFlowLowRange_, value); }
  int getGrundfosFlowHighRange() const override { return lock_.read(grundfosFlowHighRange_); }
  void setGrundfosFlowHighRange(int value) { lock_.write(grundfosFlowHighRange_, value); }
  bool isUsePulseFlowSensor() const { return lock_.read(usePulseFlowSensor_); }
  void setUsePulseFlowSensor(bool value) { lock_.write(usePulseFlowSensor_, value); }
  // Through this override, code that holds a SensorRanges reads the current value under the lock.
  int getPulsesPerGallon() const override { return lock_.read(pulsesPerGallon_); }
  void setPulsesPerGallon(int value) { lock_.write(pulsesPerGallon_, value); }
  EnergyFlowSensorType getEnergyFlowSensorType() const { return lock_.read(energyFlowSensorType_); }
  void setEnergyFlowSensorType(EnergyFlowSensorType value) { lock_.write(energyFlowSensorType_, value); }
  int getHotEnergyTemperatureSensorNumber() const { return lock_.read(hotEnergyTemperatureSensorNumber_); }
  void setHotEnergyTemperatureSensorNumber(int value) { lock_.write(hotEnergyTemperatureSensorNumber_, value); }
  int getColdEnergyTemperatureSensorNumber() const { return lock_.read(coldEnergyTemperatureSensorNumber_); }
  void setColdEnergyTemperatureSensorNumber(int value) { lock_.write(coldEnergyTemperatureSensorNumber_, value); }
  MeteringMode getMeteringMode() const { return lock_.read(meteringMode_); }
  void setMeteringMode(MeteringMode value) { lock_.write(meteringMode_, value); }
  // Volts and amperes.
  int getMainCircuitVoltage() const override { return lock_.read(mainCircuitVoltage_); }
  void setMainCircuitVoltage(int value) { lock_.write(mainCircuitVoltage_, value); }
  int getMainCircuitCtHighRange() const override { return lock_.read(mainCircuitCtHighRange_); }
  void setMainCircuitCtHighRange(int value) { lock_.write(mainCircuitCtHighRange_, value); }
  int getTankElementVoltage() const override { return lock_.read(tankElementVoltage_); }
  void setTankElementVoltage(int value) { lock_.write(tankElementVoltage_, value); }
  int getTankElementCtHighRange() const override { return lock_.read(tankElementCtHighRange_); }
  void setTankElementCtHighRange(int value) { lock_.write(tankElementCtHighRange_, value); }
  // Hertz.
  int getLineFrequency() const { return lock_.read(lineFrequency_); }
  void setLineFrequency(int value) { lock_.write(lineFrequency_, value); }
  PyranometerMode getPyranometerMode() const { return lock_.read(pyranometerMode_); }
  void setPyranometerMode(PyranometerMode value) { lock_.write(pyranometerMode_, value); }
  // W/m2 per volt; the spelling is that of the file and API key.
  float getPyranmometerConstant() const override { return lock_.read(pyranmometerConstant_); }
  void setPyranmometerConstant(float value) { lock_.write(pyranmometerConstant_, value); }
  // index 0..6 for T1..T7; throws std::out_of_range for any other index.
  std::string getTemperatureSensorName(int index) const;
  // The name is taken by value and moved in. The live sensor keeps its old name until the next
  // load.
  void setTemperatureSensorName(std::string name, int index);

  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Also gives each loaded name to the application's temperature sensor.
  int loadFromJsonObject(Json::Value json);
  // The names are kept.
  int loadDefaults(SystemSettings::SystemType type);

 private:
  // Called only from loadFromJsonObject, inside its hold.
  void nameTemperatureSensor(int index, const std::string& name);

  // Rewritten by getJsonObject on each call and returned by value.
  Json::Value jsonObject_;
  // The start values below hold until loadDefaults or a load runs. Several differ from the factory
  // values, such as a flow range of 2 to 40 against 10 to 200, and PIN_3 against NO_PYRANOMETER.
  bool useGrundfosFlowSensor_ = true;
  int grundfosFlowLowRange_ = 2;
  int grundfosFlowHighRange_ = 40;
  bool usePulseFlowSensor_ = false;
  int pulsesPerGallon_ = 10;
  EnergyFlowSensorType energyFlowSensorType_ = GRUNDFOS_FLOW;
  int hotEnergyTemperatureSensorNumber_ = 6;
  int coldEnergyTemperatureSensorNumber_ = 5;
  MeteringMode meteringMode_ = GRUNDFOS_PRESSURE;
  int mainCircuitVoltage_ = 240;
  int mainCircuitCtHighRange_ = 50;
  int tankElementVoltage_ = 240;
  int tankElementCtHighRange_ = 20;
  int lineFrequency_ = 60;
  PyranometerMode pyranometerMode_ = PIN_3;
  float pyranmometerConstant_ = 1.0f;
  // The names start as "T1".."T7". loadDefaults keeps them, but a loaded list that lacks an entry
  // sets that name to "".
  std::array<std::string, NUMBER_OF_TEMPERATURE_SENSORS> temperatureSensorNames_{"T1", "T2", "T3", "T4",
                                                                                 "T5", "T6", "T7"};
  // Every accessor, the overrides included, reads or writes through this lock.
  SettingsLock lock_;
};

#endif
