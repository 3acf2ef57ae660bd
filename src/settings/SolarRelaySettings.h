#ifndef ZEPHYRIX_SOLARRELAYSETTINGS_H
#define ZEPHYRIX_SOLARRELAYSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"
#include "src/settings/SystemSettings.h"

// "solarRelaySettings": the solar differential controller on relay 1.
// Temperatures in whole degrees Fahrenheit.
class SolarRelaySettings {
 public:
  static constexpr bool DEFAULT_USE_COLLECTOR_HIGH_LIMIT = false;
  static constexpr int DEFAULT_COLLECTOR_HIGH_LIMIT_TEMPERATURE = 250;
  static constexpr int DEFAULT_COLLECTOR_HIGH_LIMIT_HYSTERESIS_TEMPERATURE = 20;
  static constexpr int DEFAULT_NO_FLOW_ALARM_MINUTES = 5;

  explicit SolarRelaySettings(const SettingsLock& lock = SettingsLock());
  SolarRelaySettings(const SolarRelaySettings&) = delete;
  SolarRelaySettings& operator=(const SolarRelaySettings&) = delete;

  int getOnDifferentialTemperature() const { return lock_.read(onDifferentialTemperature_); }
  void setOnDifferentialTemperature(int value) { lock_.write(onDifferentialTemperature_, value); }
  bool isUseTankAverage() const { return lock_.read(useTankAverage_); }
  void setUseTankAverage(bool value) { lock_.write(useTankAverage_, value); }
  int getOffDifferentialTemperature() const { return lock_.read(offDifferentialTemperature_); }
  void setOffDifferentialTemperature(int value) { lock_.write(offDifferentialTemperature_, value); }
  int getGlycolConcentration() const { return lock_.read(glycolConcentration_); }
  void setGlycolConcentration(int value) { lock_.write(glycolConcentration_, value); }
  int getTankHighLimitTemperature() const { return lock_.read(tankHighLimitTemperature_); }
  void setTankHighLimitTemperature(int value) { lock_.write(tankHighLimitTemperature_, value); }
  bool isUseTankHighLimit() const { return lock_.read(useTankHighLimit_); }
  void setUseTankHighLimit(bool value) { lock_.write(useTankHighLimit_, value); }
  int getTankHighLimitHysteresisTemperature() const { return lock_.read(tankHighLimitHysteresisTemperature_); }
  void setTankHighLimitHysteresisTemperature(int value) { lock_.write(tankHighLimitHysteresisTemperature_, value); }
  int getUsefulCollectorTemperature() const { return lock_.read(usefulCollectorTemperature_); }
  void setUsefulCollectorTemperature(int value) { lock_.write(usefulCollectorTemperature_, value); }
  int getVacationModeTemperature() const { return lock_.read(vacationModeTemperature_); }
  void setVacationModeTemperature(int value) { lock_.write(vacationModeTemperature_, value); }
  bool isUseVacationMode() const { return lock_.read(useVacationMode_); }
  void setUseVacationMode(bool value) { lock_.write(useVacationMode_, value); }
  int getFreezeRecirculationTemperature() const { return lock_.read(freezeRecirculationTemperature_); }
  void setFreezeRecirculationTemperature(int value) { lock_.write(freezeRecirculationTemperature_, value); }
  bool isUseFreezeRecirculationMode() const { return lock_.read(useFreezeRecirculationMode_); }
  void setUseFreezeRecirculationMode(bool value) { lock_.write(useFreezeRecirculationMode_, value); }
  bool isUseDrainBack() const { return lock_.read(useDrainBack_); }
  void setUseDrainBack(bool value) { lock_.write(useDrainBack_, value); }
  // Collector protection: relay 1 opens and the collector pump stops once T1
  // reaches the limit, until T1 is back below the limit minus the hysteresis.
  bool isUseCollectorHighLimit() const { return lock_.read(useCollectorHighLimit_); }
  void setUseCollectorHighLimit(bool value) { lock_.write(useCollectorHighLimit_, value); }
  int getCollectorHighLimitTemperature() const { return lock_.read(collectorHighLimitTemperature_); }
  void setCollectorHighLimitTemperature(int value) { lock_.write(collectorHighLimitTemperature_, value); }
  int getCollectorHighLimitHysteresisTemperature() const { return lock_.read(collectorHighLimitHysteresisTemperature_); }
  void setCollectorHighLimitHysteresisTemperature(int value) {
    lock_.write(collectorHighLimitHysteresisTemperature_, value);
  }
  // Minutes relay 1 may stay closed without flow before the no-flow alarm
  // starts; 0 turns the alarm off.
  int getNoFlowAlarmMinutes() const { return lock_.read(noFlowAlarmMinutes_); }
  void setNoFlowAlarmMinutes(int value) { lock_.write(noFlowAlarmMinutes_, value); }

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  // The display's solar form, nine integers: on and off differential, glycol,
  // useful collector, vacation temperature, use vacation (non-zero true),
  // high limit, use high limit, use drain-back. Checked whole: 0 once all nine
  // are stored together, -1 (nothing changed) when one is missing, not a
  // number or out of the range the web pages allow. Text after the ninth is
  // ignored.
  int loadFromDisplayCsv(const std::string& csv);
  int loadDefaults(SystemSettings::SystemType type);

 private:
  Json::Value jsonObject_;
  int onDifferentialTemperature_ = 25;
  bool useTankAverage_ = false;
  int offDifferentialTemperature_ = 5;
  int glycolConcentration_ = 31;
  int tankHighLimitTemperature_ = 192;
  bool useTankHighLimit_ = false;
  int tankHighLimitHysteresisTemperature_ = 5;
  int usefulCollectorTemperature_ = 82;
  int vacationModeTemperature_ = 129;
  bool useVacationMode_ = false;
  int freezeRecirculationTemperature_ = 35;
  bool useFreezeRecirculationMode_ = false;
  bool useDrainBack_ = false;
  // Keys added later: a file written before them loads these values.
  bool useCollectorHighLimit_ = DEFAULT_USE_COLLECTOR_HIGH_LIMIT;
  int collectorHighLimitTemperature_ = DEFAULT_COLLECTOR_HIGH_LIMIT_TEMPERATURE;
  int collectorHighLimitHysteresisTemperature_ = DEFAULT_COLLECTOR_HIGH_LIMIT_HYSTERESIS_TEMPERATURE;
  int noFlowAlarmMinutes_ = DEFAULT_NO_FLOW_ALARM_MINUTES;
  SettingsLock lock_;
};

#endif
