#ifndef ZEPHYRIX_OPERATIONSETTINGS_H
#define ZEPHYRIX_OPERATIONSETTINGS_H

#include <json/json.h>

#include <memory>
#include <string>

#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/RelayThreeSettings.h"
#include "src/settings/RelayTwoSettings.h"
#include "src/settings/SettingsLock.h"
#include "src/settings/SolarRelaySettings.h"
#include "src/settings/SystemSettings.h"

// "operationSettings": the four control sections (solar relay, relay two,
// relay three, advanced system).
class OperationSettings {
 public:
  explicit OperationSettings(const SettingsLock& lock = SettingsLock());
  OperationSettings(const OperationSettings&) = delete;
  OperationSettings& operator=(const OperationSettings&) = delete;

  SolarRelaySettings* getSolarRelaySettings() const { return solarRelaySettings_.get(); }
  RelayTwoSettings* getRelayTwoSettings() const { return relayTwoSettings_.get(); }
  RelayThreeSettings* getRelayThreeSettings() const { return relayThreeSettings_.get(); }
  AdvancedSystemSettings* getAdvancedSystemSettings() const { return advancedSystemSettings_.get(); }

  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Each section guards its own keys; this fails only when the value given is
  // not an object (nor null), and then loads no section.
  int loadFromJsonObject(Json::Value json);
  int loadDefaults(SystemSettings::SystemType type);

 private:
  Json::Value jsonObject_;
  std::unique_ptr<SolarRelaySettings> solarRelaySettings_;
  std::unique_ptr<RelayTwoSettings> relayTwoSettings_;
  std::unique_ptr<RelayThreeSettings> relayThreeSettings_;
  std::unique_ptr<AdvancedSystemSettings> advancedSystemSettings_;
  SettingsLock lock_;
};

#endif
