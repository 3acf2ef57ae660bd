#ifndef ZEPHYRIX_ZEPHYRIXFACADE_H
#define ZEPHYRIX_ZEPHYRIXFACADE_H

#include <json/json.h>

#include <mutex>
#include <string>

class Zephyrix;

// What the REST API does to the controller: each handler takes and returns
// JSON and works on the objects of the application. Safe to call from several
// web workers at once. A document the controller cannot take is refused with
// std::invalid_argument (its text is the one-line reason) and nothing of it
// is applied.
class ZephyrixFacade {
 public:
  static const char* const FIRMWARE_PACKAGE;  // "/var/www/data/firmware.deb"

  explicit ZephyrixFacade(Zephyrix* application);
  ZephyrixFacade(const ZephyrixFacade&) = delete;
  ZephyrixFacade& operator=(const ZephyrixFacade&) = delete;

  Json::Value getSettingsHandler();
  Json::Value getSystemStatusHandler();
  Json::Value getNetworkStatusHandler();
  Json::Value getEnergyChartDataHandler();
  Json::Value getSystemChartDataHandler();

  // The override request, then the status snapshot taken after it.
  Json::Value postOverrideHandler(Json::Value request);
  // The document is merged over the current settings (objects member by
  // member, other values replaced), loaded and saved: a partial document
  // changes only what it names. Returns null.
  Json::Value saveSettingsHandler(Json::Value document);
  // The same merge and load, without the save.
  Json::Value updateSettingsHandler(Json::Value document);
  Json::Value saveSystemTypeHandler(Json::Value systemSettings);
  Json::Value saveDatetimeHandler(Json::Value datetimeSettings);
  // Stores the network settings, writes the interfaces and supplicant files
  // from them, then restarts the board 5 s later; returns null if the
  // restart returns. Files that cannot be written: std::runtime_error, and
  // no restart.
  Json::Value saveNetworkSettingsHandler(Json::Value networkSettings);
  // Starts the installer on the uploaded package; false when there is no
  // package or the installer could not be started.
  bool upgradeFirmwareHandler();

  // overlay merged over base: members of objects merged one by one, any
  // other value replaced.
  static Json::Value mergeDocuments(Json::Value base, const Json::Value& overlay);

 private:
  void loadMergedSettings(const Json::Value& document);

  Zephyrix* application_;
  // One settings change at a time, so that no change is merged over a
  // document another one is replacing.
  std::mutex settingsMutex_;
};

#endif
