/*
 * Keeps the system type under the shared settings lock, writes it into the cached JSON object as
 * an int, and reads it back from a document. After a successful load, the tree passed as root (if
 * any) takes that type's defaults. loadDefaults sets open-loop residential.
 */
#include "src/settings/SystemSettings.h"

#include "src/settings/Settings.h"
#include "src/settings/SettingsJson.h"

SystemSettings::SystemSettings(const SettingsLock& lock, Settings* root) : lock_(lock), root_(root) {}

bool SystemSettings::isCommercial() const {
  SystemType type = getSystemType();
  // Only the stored ints 3 and 5 count as commercial; any other value, including one outside the
  // enum, does not.
  return type == CLOSED_LOOP_COMMERCIAL || type == ZCOM;
}

Json::Value SystemSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["systemType"] = static_cast<int>(systemType_);
  return jsonObject_;
}

std::string SystemSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int SystemSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // A missing key loads 1, open-loop residential; a value asInt cannot convert throws and is
    // reported below.
    setSystemType(static_cast<SystemType>(json.get("systemType", 1).asInt()));
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int SystemSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  // A failed load returns before this, so the tree's defaults change only after a type was stored.
  if (root_ != nullptr) {
    root_->updateDefaultsForSystemTypeChange();
  }
  return 0;
}

int SystemSettings::loadDefaults() {
  setSystemType(OPEN_LOOP_RESIDENTIAL);
  return 0;
}
