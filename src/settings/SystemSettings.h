#ifndef ZEPHYRIX_SYSTEMSETTINGS_H
#define ZEPHYRIX_SYSTEMSETTINGS_H

#include <json/json.h>

#include <string>

#include "src/settings/SettingsLock.h"

class Settings;

// "systemSettings": the system type, which selects the factory values of the
// control and sensor sections.
class SystemSettings {
 public:
  // Stored as an int: a posted type outside 1..6 is kept as given.
  enum SystemType : int {
    OPEN_LOOP_RESIDENTIAL = 1,
    CLOSED_LOOP_RESIDENTIAL = 2,
    CLOSED_LOOP_COMMERCIAL = 3,
    CLOSED_LOOP_COMBINATION = 4,
    ZCOM = 5,
    CLOSED_LOOP_POOL = 6
  };

  // root: the tree whose control and sensor sections take the defaults of a
  // loaded type; null for a section on its own.
  explicit SystemSettings(const SettingsLock& lock = SettingsLock(), Settings* root = nullptr);
  SystemSettings(const SystemSettings&) = delete;
  SystemSettings& operator=(const SystemSettings&) = delete;

  SystemType getSystemType() const { return lock_.read(systemType_); }
  void setSystemType(SystemType systemType) { lock_.write(systemType_, systemType); }
  // Types 3 and 5 run the commercial pump-loop controllers.
  bool isCommercial() const;

  Json::Value getJsonObject();
  std::string getAsJsonString();
  // Stores the type, then gives the tree's control and sensor sections the
  // defaults of that type.
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

 private:
  Json::Value jsonObject_;
  SystemType systemType_ = OPEN_LOOP_RESIDENTIAL;
  SettingsLock lock_;
  Settings* root_;
};

#endif
