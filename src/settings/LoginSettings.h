#ifndef ZEPHYRIX_LOGINSETTINGS_H
#define ZEPHYRIX_LOGINSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"

// "loginSettings": the login password of the web interface. The controller
// only keeps it and returns it with the settings.
class LoginSettings {
 public:
  explicit LoginSettings(const SettingsLock& lock = SettingsLock());
  LoginSettings(const LoginSettings&) = delete;
  LoginSettings& operator=(const LoginSettings&) = delete;

  // A copy: the web thread may replace it meanwhile.
  std::string getLoginPassword() const { return lock_.read(loginPassword_); }
  void setLoginPassword(const std::string& loginPassword) { lock_.write(loginPassword_, loginPassword); }

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

 private:
  Json::Value jsonObject_;
  std::string loginPassword_;
  SettingsLock lock_;
};

#endif
