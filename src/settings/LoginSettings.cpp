#include "src/settings/LoginSettings.h"

#include "src/settings/SettingsJson.h"

namespace {
const char* const DEFAULT_LOGIN_PASSWORD = "pelican";
}

LoginSettings::LoginSettings(const SettingsLock& lock) : lock_(lock) {}

Json::Value LoginSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["loginPassword"] = loginPassword_;
  return jsonObject_;
}

std::string LoginSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int LoginSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    setLoginPassword(json.get("loginPassword", DEFAULT_LOGIN_PASSWORD).asString());
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int LoginSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

int LoginSettings::loadDefaults() {
  setLoginPassword(DEFAULT_LOGIN_PASSWORD);
  return 0;
}
