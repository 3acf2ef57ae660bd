// Prints the factory settings document: the settings file the package
// installs on a new board (a conffile, so an upgrade keeps the board's own).
#include <iostream>

#include "src/settings/Settings.h"
#include "src/settings/SettingsJson.h"

int main() {
  Settings settings;
  settings.loadDefaults();
  Json::Value document = settings.getJsonObject();
  // The clock fields describe the moment they are read, not a setting: a
  // board shows its own time.
  document["datetimeSettings"].removeMember("displayTime");
  document["datetimeSettings"].removeMember("newTime");
  std::cout << SettingsJson::toIndentedString(document);
  return std::cout.good() ? 0 : 1;
}
