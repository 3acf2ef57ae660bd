/*
 * Groups four settings sections and runs each whole-tree call on them in a fixed order: solar
 * relay, relay two, relay three, advanced system. Serialization, loading and defaults each take
 * one hold around all four calls.
 */
#include "src/settings/OperationSettings.h"

#include "src/settings/SettingsJson.h"

// Each section is given a copy of the same lock this object keeps.
OperationSettings::OperationSettings(const SettingsLock& lock)
    : solarRelaySettings_(std::make_unique<SolarRelaySettings>(lock)),
      relayTwoSettings_(std::make_unique<RelayTwoSettings>(lock)),
      relayThreeSettings_(std::make_unique<RelayThreeSettings>(lock)),
      advancedSystemSettings_(std::make_unique<AdvancedSystemSettings>(lock)),
      lock_(lock) {}

// The cached object's four keys are overwritten on every call, and the caller gets a copy.
Json::Value OperationSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["solarRelaySettings"] = solarRelaySettings_->getJsonObject();
  jsonObject_["relayTwoSettings"] = relayTwoSettings_->getJsonObject();
  jsonObject_["relayThreeSettings"] = relayThreeSettings_->getJsonObject();
  jsonObject_["advancedSystemSettings"] = advancedSystemSettings_->getJsonObject();
  return jsonObject_;
}

// The hold is taken inside getJsonObject and released when it returns, so the string conversion
// runs outside it.
std::string OperationSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

// Section return values are not checked. A section that reports its own failure still lets the
// later sections load, and this still returns 0.
int OperationSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    solarRelaySettings_->loadFromJsonObject(json.get("solarRelaySettings", Json::Value()));
    relayTwoSettings_->loadFromJsonObject(json.get("relayTwoSettings", Json::Value()));
    relayThreeSettings_->loadFromJsonObject(json.get("relayThreeSettings", Json::Value()));
    advancedSystemSettings_->loadFromJsonObject(json.get("advancedSystemSettings", Json::Value()));
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int OperationSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// Always returns 0. Each section picks its own values for the system type.
int OperationSettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  solarRelaySettings_->loadDefaults(type);
  relayTwoSettings_->loadDefaults(type);
  relayThreeSettings_->loadDefaults(type);
  advancedSystemSettings_->loadDefaults(type);
  return 0;
}
