#ifndef ZEPHYRIX_ZEPHYRIXFACADE_H
#define ZEPHYRIX_ZEPHYRIXFACADE_H

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class Zephyrix;

// What the REST API does to the controller: each handler takes and returns
// JSON and works on the objects of the application. Safe to call from several
// web workers at once. A document the controller cannot take is refused with
// std::invalid_argument (its text is the one-line reason) and nothing of it
// is applied. A change that cannot be saved is undone and reported with
// std::runtime_error (its text is the one-line reason).
class ZephyrixFacade {
 public:
  explicit ZephyrixFacade(Zephyrix* application);
  ZephyrixFacade(const ZephyrixFacade&) = delete;
  ZephyrixFacade& operator=(const ZephyrixFacade&) = delete;

  // A status snapshot shared by the requests of STATUS_MAX_AGE: taking one
  // reads every sensor through the analog input, and a flood of requests
  // must not keep the sampling thread from it. Requests that arrive while
  // one is being taken wait for it instead of taking their own.
  static constexpr std::chrono::milliseconds STATUS_MAX_AGE{200};

  // Without the secrets: the login password, the Wi-Fi passphrase and the
  // broker password are never sent.
  Json::Value getSettingsHandler();
  Json::Value getSystemStatusHandler();
  Json::Value getNetworkStatusHandler();
  // The state document MQTT publishes and /metrics shows (see MqttState),
  // from the shared status snapshot.
  Json::Value getStateDocumentHandler();
  // The /metrics page; httpRequests: the web API's request count.
  std::string getMetricsHandler(unsigned long long httpRequests);
  // The MQTT client's connection and counters (the settings page's "test
  // connection" result).
  Json::Value getMqttStatusHandler();
  Json::Value getEnergyChartDataHandler();
  Json::Value getSystemChartDataHandler();

  // The override request, then the status snapshot taken after it.
  Json::Value postOverrideHandler(Json::Value request);
  // The document is merged over the current settings (objects member by
  // member, other values replaced), checked whole, loaded and saved: a
  // partial document changes only what it names. An empty or absent Wi-Fi
  // passphrase keeps the stored one; a password is refused (see
  // changePassword). Returns null.
  Json::Value saveSettingsHandler(Json::Value document);
  // The same merge and load, without the save.
  Json::Value updateSettingsHandler(Json::Value document);
  Json::Value saveSystemTypeHandler(Json::Value systemSettings);
  // Without a "timezone" the current zone is kept.
  Json::Value saveDatetimeHandler(Json::Value datetimeSettings);
  // Stores the network settings, writes the interfaces and supplicant files
  // from them, then restarts the board 5 s later; returns null if the
  // restart returns. A settings file or system files that cannot be
  // written: std::runtime_error, and no restart (a settings file that
  // cannot be written: no system file either).
  Json::Value saveNetworkSettingsHandler(Json::Value networkSettings);
  // Starts the installer on the uploaded package, or on the kept previous
  // one for a roll-back: "" once started, else why not (no package, a
  // refused package, the installer not started).
  std::string upgradeFirmwareHandler(bool rollBack = false);
  // Hashes and saves the new login password (the caller has checked the
  // current one and the rules). std::runtime_error when it cannot be saved:
  // the old password stays in force.
  void changePassword(const std::string& newPassword);

 private:
  void loadMergedSettings(Json::Value document);
  // Saves the running settings; on a failed write they go back to `saved`
  // and std::runtime_error carries the one-line reason.
  void saveOrRestore(const Json::Value& saved);
  // The next status request takes a new snapshot (after a change of state).
  void forgetStatusSnapshot();

  Zephyrix* application_;
  // One settings change at a time, so that no change is merged over a
  // document another one is replacing.
  std::mutex settingsMutex_;

  std::mutex statusMutex_;  // guards the fields below
  std::condition_variable statusTaken_;
  bool takingStatus_ = false;
  bool haveStatus_ = false;
  std::chrono::steady_clock::time_point statusTakenAt_;
  Json::Value statusSnapshot_;

  // The firmware part of the status: the kept packages and the last
  // outcome change only at a start and at an upgrade request, so they are
  // read then, not for every status (finding the roll-back version runs
  // dpkg).
  std::mutex upgradeMutex_;  // guards the fields below
  bool haveUpgradeState_ = false;
  Json::Value lastUpgrade_;
  std::string rollbackVersion_;
};

#endif
