/*
 * Declares the relay-three settings: a mode selector, the values for each mode, two embedded
 * timers and the recirculation schedule. Each scalar field has a getter and setter that go through
 * the lock's read and write helpers. The .cpp methods that touch many fields take a hold and call
 * these same setters. The class itself cannot be copied, but timers are copied by value through
 * their own assignment. The in-class initializers give the state before any load; loadDefaults and
 * loadFromJsonObject then overwrite it with their own values.
 */
#ifndef ZEPHYRIX_RELAYTHREESETTINGS_H
#define ZEPHYRIX_RELAYTHREESETTINGS_H

#include <json/json.h>

#include <ctime>
#include <string>

#include "src/settings/AquastatMode.h"
#include "src/settings/RelayTimerSettings.h"
#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// "relayThreeSettings": the auxiliary relay, which runs in one of several
// modes (gas backup, two timer windows, aquastat, simple differential,
// recirculation). Temperatures in whole degrees Fahrenheit; sensor numbers
// are the indices 0..6 of T1..T7; recirculation times are seconds after local
// midnight.
class RelayThreeSettings {
 public:
  // Stored and serialized as its integer value. A load with no key gives 0 (NONE), and
  // loadDefaults picks TIMER_MODE or NONE by system type.
  enum RelayThreeMode : int {
    NONE = 0,
    GAS_MODE = 1,
    TIMER_MODE = 2,
    AQUASTAT_MODE = 3,
    SIMPLE_DIFFERENTIAL_MODE = 4,
    RECIRCULATION_MODE = 5
  };
  // Numbering starts at 1; loadDefaults uses ALWAYS (4).
  enum SimpleDifferentialMode : int {
    ONLY_IF_SOLAR_ON = 1,
    ONLY_IF_SOLAR_OFF_HIGH_LIMIT = 2,
    ONLY_ON_SENSOR_TEMPERATURE = 3,
    ALWAYS = 4
  };
  // Chooses whether the enable sensor must read above or below the enable temperature. The factory
  // value is GREATER_THAN.
  enum SimpleDifferentialEnableTemperatureComparison : int { GREATER_THAN = 0, LESS_THAN = 1 };
  // Serialized under recircFlowSensorNumber, so that key holds 1 or 2 naming a sensor type, not a
  // sensor index.
  enum FlowSensorType : int { VFS_FLOW_SENSOR = 1, PULSE_FLOW_SENSOR = 2 };

  // The same lock is passed on to both embedded timers.
  explicit RelayThreeSettings(const SettingsLock& lock = SettingsLock());
  RelayThreeSettings(const RelayThreeSettings&) = delete;
  RelayThreeSettings& operator=(const RelayThreeSettings&) = delete;

  RelayThreeMode getRelayThreeMode() const { return lock_.read(relayThreeMode_); }
  void setRelayThreeMode(RelayThreeMode value) { lock_.write(relayThreeMode_, value); }
  // Returns a reference into this object, so later changes to the timer show through it.
  const RelayTimerSettings& getRelayTimer1() const { return relayTimer1_; }
  // Copies only the window and days through RelayTimerSettings assignment; the member timer keeps
  // its own lock.
  void setRelayTimer1(const RelayTimerSettings& timer) { relayTimer1_ = timer; }
  const RelayTimerSettings& getRelayTimer2() const { return relayTimer2_; }
  void setRelayTimer2(const RelayTimerSettings& timer) { relayTimer2_ = timer; }

  bool isMaintainGasTankTemperature() const { return lock_.read(maintainGasTankTemperature_); }
  void setMaintainGasTankTemperature(bool value) { lock_.write(maintainGasTankTemperature_, value); }
  int getGasTankRecoveryRate() const { return lock_.read(gasTankRecoveryRate_); }
  void setGasTankRecoveryRate(int value) { lock_.write(gasTankRecoveryRate_, value); }
  int getGasTankSetTemperature() const { return lock_.read(gasTankSetTemperature_); }
  void setGasTankSetTemperature(int value) { lock_.write(gasTankSetTemperature_, value); }
  int getGasTankGallonsPerDay() const { return lock_.read(gasTankGallonsPerDay_); }
  void setGasTankGallonsPerDay(int value) { lock_.write(gasTankGallonsPerDay_, value); }

  // The on and off temperatures are stored independently, and nothing here orders them. The
  // factory values put on (120) above off (110).
  int getAquastatOnTemperature() const { return lock_.read(aquastatOnTemperature_); }
  void setAquastatOnTemperature(int value) { lock_.write(aquastatOnTemperature_, value); }
  int getAquastatOffTemperature() const { return lock_.read(aquastatOffTemperature_); }
  void setAquastatOffTemperature(int value) { lock_.write(aquastatOffTemperature_, value); }
  int getAquastatTemperatureSensorNumber() const { return lock_.read(aquastatTemperatureSensorNumber_); }
  void setAquastatTemperatureSensorNumber(int value) { lock_.write(aquastatTemperatureSensorNumber_, value); }
  int getAquastatHysteresis() const { return lock_.read(aquastatHystersis_); }
  void setAquastatHysteresis(int value) { lock_.write(aquastatHystersis_, value); }
  // When false, loadFromJsonObject clears all four per-thermostat flags whatever the input says.
  bool isAquastatUseThermostats() const { return lock_.read(aquastatUseThermostats_); }
  void setAquastatUseThermostats(bool value) { lock_.write(aquastatUseThermostats_, value); }
  // The four per-zone flags are read together by getUseThermostatsBitfield.
  bool isUseThermostat1() const { return lock_.read(useThermostat1_); }
  void setUseThermostat1(bool value) { lock_.write(useThermostat1_, value); }
  bool isUseThermostat2() const { return lock_.read(useThermostat2_); }
  void setUseThermostat2(bool value) { lock_.write(useThermostat2_, value); }
  bool isUseThermostat3() const { return lock_.read(useThermostat3_); }
  void setUseThermostat3(bool value) { lock_.write(useThermostat3_, value); }
  bool isUseThermostat4() const { return lock_.read(useThermostat4_); }
  void setUseThermostat4(bool value) { lock_.write(useThermostat4_, value); }
  // Loads cast the stored integer back to AquastatMode; the factory value is
  // AQUASTAT_HEATING_MODE.
  AquastatMode getAquastatMode() const { return lock_.read(aquastatMode_); }
  void setAquastatMode(AquastatMode value) { lock_.write(aquastatMode_, value); }

  // Sensor indices for the differential. The factory values are 0 (hot) and 1 (cold), while the
  // initializers are 1 and 3.
  int getSimpleDiffHotTemperatureSensorNumber() const { return lock_.read(simpleDiffHotTemperatureSensorNumber_); }
  void setSimpleDiffHotTemperatureSensorNumber(int value) { lock_.write(simpleDiffHotTemperatureSensorNumber_, value); }
  int getSimpleDiffColdTemperatureSensorNumber() const { return lock_.read(simpleDiffColdTemperatureSensorNumber_); }
  void setSimpleDiffColdTemperatureSensorNumber(int value) {
    lock_.write(simpleDiffColdTemperatureSensorNumber_, value);
  }
  // The factory differentials are 20 (on) and 5 (off) degrees.
  int getSimpleDiffOnDifferentialTemperature() const { return lock_.read(simpleDiffOnDifferentialTemperature_); }
  void setSimpleDiffOnDifferentialTemperature(int value) { lock_.write(simpleDiffOnDifferentialTemperature_, value); }
  int getSimpleDiffOffDifferentialTemperature() const { return lock_.read(simpleDiffOffDifferentialTemperature_); }
  void setSimpleDiffOffDifferentialTemperature(int value) { lock_.write(simpleDiffOffDifferentialTemperature_, value); }
  // The limit and its enable flag feed isHighLimitActive, together with
  // highLimitHysteresisTemperature.
  int getColdSensorHighLimitTemperature() const { return lock_.read(coldSensorHighLimitTemperature_); }
  void setColdSensorHighLimitTemperature(int value) { lock_.write(coldSensorHighLimitTemperature_, value); }
  bool isUseColdSensorHighLimitTemperature() const { return lock_.read(useColdSensorHighLimitTemperature_); }
  void setUseColdSensorHighLimitTemperature(bool value) { lock_.write(useColdSensorHighLimitTemperature_, value); }
  int getHighLimitHysteresisTemperature() const { return lock_.read(highLimitHysteresisTemperature_); }
  void setHighLimitHysteresisTemperature(int value) { lock_.write(highLimitHysteresisTemperature_, value); }
  SimpleDifferentialMode getSimpleDifferentialMode() const { return lock_.read(simpleDifferentialMode_); }
  void setSimpleDifferentialMode(SimpleDifferentialMode value) { lock_.write(simpleDifferentialMode_, value); }
  // The factory values are sensor 1, 160 degrees and GREATER_THAN, while the initializer picks
  // sensor 2.
  int getSimpleDifferentialEnableTemperatureSensorNumber() const {
    return lock_.read(simpleDifferentialEnableTemperatureSensorNumber_);
  }
  void setSimpleDifferentialEnableTemperatureSensorNumber(int value) {
    lock_.write(simpleDifferentialEnableTemperatureSensorNumber_, value);
  }
  int getSimpleDifferentialEnableTemperature() const { return lock_.read(simpleDifferentialEnableTemperature_); }
  void setSimpleDifferentialEnableTemperature(int value) { lock_.write(simpleDifferentialEnableTemperature_, value); }
  SimpleDifferentialEnableTemperatureComparison getSimpleDifferentialEnableTemperatureComparison() const {
    return lock_.read(simpleDifferentialEnableTemperatureComparison_);
  }
  void setSimpleDifferentialEnableTemperatureComparison(SimpleDifferentialEnableTemperatureComparison value) {
    lock_.write(simpleDifferentialEnableTemperatureComparison_, value);
  }

  // Each recirculation time is kept as an int and widened to time_t on read. For example, 6:30 is
  // stored as 6*3600 + 30*60 = 23400.
  bool isUseRecircPrecharge1() const { return lock_.read(useRecircPrecharge1_); }
  void setUseRecircPrecharge1(bool value) { lock_.write(useRecircPrecharge1_, value); }
  time_t getRecircPrecharge1StartTime() const { return lock_.read(recircPrecharge1StartTime_); }
  // The setters narrow with static_cast<int>; the stored int is also what getJsonObject writes.
  void setRecircPrecharge1StartTime(time_t value) { lock_.write(recircPrecharge1StartTime_, static_cast<int>(value)); }
  bool isUseRecircPrecharge2() const { return lock_.read(useRecircPrecharge2_); }
  void setUseRecircPrecharge2(bool value) { lock_.write(useRecircPrecharge2_, value); }
  time_t getRecircPrecharge2StartTime() const { return lock_.read(recircPrecharge2StartTime_); }
  void setRecircPrecharge2StartTime(time_t value) { lock_.write(recircPrecharge2StartTime_, static_cast<int>(value)); }
  bool isUseRecircStandby1() const { return lock_.read(useRecircStandby1_); }
  void setUseRecircStandby1(bool value) { lock_.write(useRecircStandby1_, value); }
  // The standby windows have a start and an end, while the precharges have only a start. Nothing
  // here orders start and end.
  time_t getRecircStandby1StartTime() const { return lock_.read(recircStandby1StartTime_); }
  void setRecircStandby1StartTime(time_t value) { lock_.write(recircStandby1StartTime_, static_cast<int>(value)); }
  time_t getRecircStandby1EndTime() const { return lock_.read(recircStandby1EndTime_); }
  void setRecircStandby1EndTime(time_t value) { lock_.write(recircStandby1EndTime_, static_cast<int>(value)); }
  bool isUseRecircStandby2() const { return lock_.read(useRecircStandby2_); }
  void setUseRecircStandby2(bool value) { lock_.write(useRecircStandby2_, value); }
  time_t getRecircStandby2StartTime() const { return lock_.read(recircStandby2StartTime_); }
  void setRecircStandby2StartTime(time_t value) { lock_.write(recircStandby2StartTime_, static_cast<int>(value)); }
  time_t getRecircStandby2EndTime() const { return lock_.read(recircStandby2EndTime_); }
  void setRecircStandby2EndTime(time_t value) { lock_.write(recircStandby2EndTime_, static_cast<int>(value)); }
  bool isUseRecircFlowSensor() const { return lock_.read(useRecircFlowSensor_); }
  void setUseRecircFlowSensor(bool value) { lock_.write(useRecircFlowSensor_, value); }
  // Holds a FlowSensorType, not an index; the initial value is VFS_FLOW_SENSOR (1).
  FlowSensorType getRecircFlowSensorNumber() const { return lock_.read(recircFlowSensorNumber_); }
  void setRecircFlowSensorNumber(FlowSensorType value) { lock_.write(recircFlowSensorNumber_, value); }
  int getRecircDemandTimeout() const { return lock_.read(recircDemandTimeout_); }
  void setRecircDemandTimeout(int value) { lock_.write(recircDemandTimeout_, value); }
  bool isUseRecircTemperatureSensor() const { return lock_.read(useRecircTemperatureSensor_); }
  void setUseRecircTemperatureSensor(bool value) { lock_.write(useRecircTemperatureSensor_, value); }
  int getRecircTemperatureSensorNumber() const { return lock_.read(recircTemperatureSensorNumber_); }
  void setRecircTemperatureSensorNumber(int value) { lock_.write(recircTemperatureSensorNumber_, value); }
  float getRecircTemperatureSetpoint() const { return lock_.read(recircTemperatureSetpoint_); }
  void setRecircTemperatureSetpoint(float value) { lock_.write(recircTemperatureSetpoint_, value); }

  // Bit 0 for thermostat Z1 through bit 3 for Z4.
  unsigned int getUseThermostatsBitfield() const;
  // The high limit on the cold sensor, with its hysteresis below the limit;
  // always false while that limit is disabled. Keeps no state.
  bool isHighLimitActive(float temperature) const;

  // Writes every field, with the timers nested, into the cached object and returns a copy.
  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Returns 0 on success, or -1 when reading a key throws, with the keys before it already
  // applied.
  int loadFromJsonObject(Json::Value json);
  // Always returns 0 and leaves the recirculation members untouched.
  int loadDefaults(SystemSettings::SystemType type);

 private:
  // Scratch object that getJsonObject refills on every call.
  Json::Value jsonObject_;
  // GAS_MODE holds only until loadDefaults or a load, and neither of those yields GAS_MODE unless
  // it is asked for explicitly.
  RelayThreeMode relayThreeMode_ = GAS_MODE;
  RelayTimerSettings relayTimer1_;
  RelayTimerSettings relayTimer2_;
  // Several initializers differ from the loadDefaults values: maintainGasTankTemperature false vs
  // true, aquastat hysteresis 0 vs 5, and hot/cold sensors 1/3 vs 0/1.
  bool maintainGasTankTemperature_ = false;
  int gasTankRecoveryRate_ = 74;
  int gasTankSetTemperature_ = 120;
  int gasTankGallonsPerDay_ = 80;
  int aquastatOnTemperature_ = 120;
  int aquastatOffTemperature_ = 110;
  int aquastatTemperatureSensorNumber_ = 1;
  // Reached through the accessors and the JSON key spelled aquastatHysteresis, and written
  // directly by getJsonObject.
  int aquastatHystersis_ = 0;
  bool aquastatUseThermostats_ = false;
  bool useThermostat1_ = false;
  bool useThermostat2_ = false;
  bool useThermostat3_ = false;
  bool useThermostat4_ = false;
  AquastatMode aquastatMode_ = AQUASTAT_HEATING_MODE;
  int simpleDiffHotTemperatureSensorNumber_ = 1;
  int simpleDiffColdTemperatureSensorNumber_ = 3;
  int simpleDiffOnDifferentialTemperature_ = 20;
  int simpleDiffOffDifferentialTemperature_ = 5;
  int coldSensorHighLimitTemperature_ = 160;
  // Enabled from construction, so isHighLimitActive can return true on a freshly built object.
  bool useColdSensorHighLimitTemperature_ = true;
  int highLimitHysteresisTemperature_ = 5;
  SimpleDifferentialMode simpleDifferentialMode_ = ALWAYS;
  int simpleDifferentialEnableTemperatureSensorNumber_ = 2;
  int simpleDifferentialEnableTemperature_ = 160;
  SimpleDifferentialEnableTemperatureComparison simpleDifferentialEnableTemperatureComparison_ = GREATER_THAN;
  // The recirculation members have no constructor or factory value of their
  // own; until a load sets them they hold what a load without them would.
  bool useRecircPrecharge1_ = false;
  int recircPrecharge1StartTime_ = 0;
  bool useRecircPrecharge2_ = false;
  int recircPrecharge2StartTime_ = 0;
  bool useRecircStandby1_ = false;
  int recircStandby1StartTime_ = 0;
  int recircStandby1EndTime_ = 0;
  bool useRecircStandby2_ = false;
  int recircStandby2StartTime_ = 0;
  int recircStandby2EndTime_ = 0;
  bool useRecircFlowSensor_ = false;
  FlowSensorType recircFlowSensorNumber_ = VFS_FLOW_SENSOR;
  int recircDemandTimeout_ = 5;
  bool useRecircTemperatureSensor_ = false;
  int recircTemperatureSensorNumber_ = 2;
  // A float, although every load sets a whole number.
  float recircTemperatureSetpoint_ = 110.0f;
  // Copied into each timer at construction; every accessor above goes through it.
  SettingsLock lock_;
};

#endif
