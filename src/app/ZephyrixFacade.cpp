/*
 * Turns REST requests into reads and changes of the application's objects, with JSON in and out.
 * Status requests share one snapshot guarded by statusMutex_ and statusTaken_: one request takes
 * it with the lock released while the others wait, and every handler that changes state clears it
 * through forgetStatusSnapshot so that the next request takes a new one. Settings changes run one
 * at a time under settingsMutex_: the posted part is merged over the current settings, checked
 * whole, loaded, then saved, or the earlier JSON is put back. Secrets leave blanked and come in
 * only through their own paths.
 */
#include "src/app/ZephyrixFacade.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/SystemRoot.h"
#include "src/api/PrometheusMetrics.h"
#include "src/app/FirmwareUpgrade.h"
#include "src/app/Zephyrix.h"
#include "src/control/OperationThread.h"
#include "src/control/OverrideController.h"
#include "src/links/ModbusThread.h"
#include "src/links/MonitorThread.h"
#include "src/links/MqttState.h"
#include "src/links/MqttThread.h"
#include "src/network/Network.h"
#include "src/records/Energy.h"
#include "src/records/SensorHistory.h"
#include "src/records/Status.h"
#include "src/settings/MqttSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SettingsJson.h"
#include "src/settings/SettingsValidator.h"


namespace {
// Time for the answer to reach the browser before the board restarts.
const std::chrono::seconds NETWORK_RESTART_DELAY{5};
}  // namespace

ZephyrixFacade::ZephyrixFacade(Zephyrix* application) : application_(application) {}

namespace {

// The secrets are write-only: no answer carries the password (nor its hash)
// or the Wi-Fi passphrase.
Json::Value withoutSecrets(Json::Value settings) {
  // Replacing the section with an empty object drops every login member, whatever it held, and
  // then puts back only a blank loginPassword so that the pages still find the key.
  settings["loginSettings"] = Json::Value(Json::objectValue);
  settings["loginSettings"]["loginPassword"] = "";
  // Only an object section gets the blank passphrase; any other value is left as it is.
  if (settings["networkSettings"].isObject()) {
    settings["networkSettings"]["wifiPassphrase"] = "";
  }
  MqttSettings::hideSecrets(settings["mqttSettings"]);
  return settings;
}

// Null counts as empty, so an absent member read through operator[] counts too; a number, even 0,
// does not.
bool isEmptyText(const Json::Value& value) { return value.isNull() || (value.isString() && value.asString().empty()); }

// A posted network section whose passphrase is empty or absent keeps the
// stored one (the pages never receive it, so they cannot send it back).
Json::Value keepStoredPassphrase(Json::Value network, const std::string& stored) {
  // Example: a posted section with "wifiPassphrase": "" or none at all gets the stored passphrase,
  // while a non-empty one is kept as sent; a section that is not an object passes unchanged, for
  // the validator to judge.
  if (network.isObject() && isEmptyText(network["wifiPassphrase"])) {
    network["wifiPassphrase"] = stored;
  }
  return network;
}

}  // namespace

// withoutSecrets takes its argument by value, so the blanking edits that copy and not the running
// settings.
Json::Value ZephyrixFacade::getSettingsHandler() { return withoutSecrets(application_->getSettings()->getJsonObject()); }

Json::Value ZephyrixFacade::getSystemStatusHandler() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(statusMutex_);
  // Waits while another request is taking a snapshot, so that a burst of requests costs one sensor
  // read and not one each.
  statusTaken_.wait(lock, [this] { return !takingStatus_; });
  // Example: a snapshot started at t is returned to requests up to t+199 ms; a request at t+250 ms
  // takes a new one.
  if (haveStatus_ && Clock::now() - statusTakenAt_ < STATUS_MAX_AGE) {
    return statusSnapshot_;
  }
  takingStatus_ = true;
  Clock::time_point start = Clock::now();
  // The slow read runs without the lock, so forgetStatusSnapshot is not held up by it;
  // takingStatus_ keeps the other readers waiting instead.
  lock.unlock();
  Json::Value snapshot;
  try {
    snapshot = application_->getStatus()->getJsonObject();
    // Taken with statusMutex_ released, so the two mutexes are never held together here.
    std::lock_guard<std::mutex> upgradeLock(upgradeMutex_);
    if (!haveUpgradeState_) {
      lastUpgrade_ = FirmwareUpgrade::getLastUpgrade();
      rollbackVersion_ = FirmwareUpgrade::getRollbackVersion();
      haveUpgradeState_ = true;
    }
    snapshot["lastUpgrade"] = lastUpgrade_;
    snapshot["rollbackVersion"] = rollbackVersion_;
  } catch (...) {
    // Without clearing the flag and waking the waiters they would wait for ever; the old snapshot,
    // if any, stays, and the next waiter takes its own.
    lock.lock();
    takingStatus_ = false;
    statusTaken_.notify_all();
    throw;
  }
  lock.lock();
  takingStatus_ = false;
  haveStatus_ = true;
  // The age counts from the start of the read, so a slow read does not stretch how long the
  // snapshot is served.
  statusTakenAt_ = start;
  statusSnapshot_ = snapshot;
  statusTaken_.notify_all();
  return snapshot;
}

void ZephyrixFacade::forgetStatusSnapshot() {
  std::lock_guard<std::mutex> lock(statusMutex_);
  haveStatus_ = false;
}

Json::Value ZephyrixFacade::getNetworkStatusHandler() { return application_->getNetwork()->getJsonObject(); }

Json::Value ZephyrixFacade::getStateDocumentHandler() {
  Energy* energy = application_->getEnergy();
  // The status code and its words from one reading: the shared snapshot may
  // be a moment older than the code.
  const int operationStatus = application_->getOperationStatus();
  Json::Value status = getSystemStatusHandler();
  status["statusMessage"] = Zephyrix::getOperationStatusMessage(operationStatus);
  // The energy figures are read here, outside the shared snapshot.
  return MqttState::fromStatus(status, operationStatus, energy->getTodayEnergy(), energy->getLifetimeEnergy());
}

std::string ZephyrixFacade::getMetricsHandler(unsigned long long httpRequests) {
  Energy* energy = application_->getEnergy();
  MqttThread* mqtt = application_->getMqttThread();
  MonitorThread* monitor = application_->getMonitorThread();
  PrometheusMetrics::Counters counters;
  // The controller keeps kBTU today and MBTU over its life.
  counters.todayEnergyInBtu = static_cast<double>(energy->getTodayEnergy()) * 1000.0;
  // Example: 2.5 MBTU over the life gives 2,500,000 BTU.
  counters.lifetimeEnergyInBtu = static_cast<double>(energy->getLifetimeEnergy()) * 1000000.0;
  counters.uptimeInSeconds = application_->getUptimeInSeconds();
  counters.httpRequests = httpRequests;
  counters.modbusRequests = application_->getModbusThread()->getRequestCount();
  counters.uploadsSent = monitor->getUploadsSent();
  counters.uploadsFailed = monitor->getUploadsFailed();
  counters.mqttConnected = mqtt->isConnected();
  counters.mqttPublished = mqtt->getPublishedCount();
  counters.mqttCommandsApplied = mqtt->getCommandsApplied();
  counters.mqttCommandsRefused = mqtt->getCommandsRefused();
  // The client counts microseconds: 1500 gives 0.0015 s.
  counters.mqttLastPublishSeconds = static_cast<double>(mqtt->getLastPublishMicroseconds()) / 1e6;
  counters.mqttMaxPublishSeconds = static_cast<double>(mqtt->getMaxPublishMicroseconds()) / 1e6;
  PassTiming::Figures passes = application_->getOperationThread()->getPassTiming();
  counters.controlPasses = passes.passes;
  counters.controlPassesLate = passes.latePasses;
  counters.controlPassMaxLatenessSeconds = passes.maxLatenessSeconds;
  counters.controlPassMaxDurationSeconds = passes.maxDurationSeconds;
  // The state document goes through the shared snapshot, so frequent scrapes add at most one
  // sensor read per STATUS_MAX_AGE.
  return PrometheusMetrics::render(getStateDocumentHandler(), counters);
}

Json::Value ZephyrixFacade::getMqttStatusHandler() { return application_->getMqttThread()->getStatusJson(); }

Json::Value ZephyrixFacade::getEnergyChartDataHandler() { return application_->getEnergy()->getChartData(); }

Json::Value ZephyrixFacade::getSystemChartDataHandler() { return application_->getSensorHistory()->getJsonObject(); }

Json::Value ZephyrixFacade::postOverrideHandler(Json::Value request) {
  // A refused request has changed nothing.
  if (application_->getOverrideController()->loadFromJsonObject(request) != 0) {
    throw std::invalid_argument(
        "Override refused: \"enable\" and relay entries must be true, false, numbers or null, \"relays\" and "
        "\"pumps\" lists, \"duration\" whole seconds 1..3600");
  }
  // The answer is read straight from Status after the change, and the cached snapshot is dropped
  // so later requests show the override too.
  forgetStatusSnapshot();
  return application_->getStatus()->getJsonObject();
}

// Callers hold settingsMutex_. Every refusal before the load leaves the running settings
// untouched.
void ZephyrixFacade::loadMergedSettings(Json::Value document) {
  Settings* settings = application_->getSettings();
  // The password changes only through changePassword, with the current one.
  const Json::Value login = document.get("loginSettings", Json::Value());
  // A login object is accepted when its password is blank or absent, as in a document the pages
  // got back with the password blanked; it is then dropped.
  if (!login.isNull() && !login.isObject()) {
    throw std::invalid_argument("loginSettings must be an object");
  }
  if (login.isObject() && !isEmptyText(login["loginPassword"])) {
    throw std::invalid_argument(
        "loginSettings.loginPassword cannot be set here: POST /api/password/ with the current password");
  }
  // Removed before the merge, so the stored login is carried over from current unchanged.
  document.removeMember("loginSettings");
  Json::Value current = settings->getJsonObject();
  if (document.isMember("networkSettings")) {
    document["networkSettings"] = keepStoredPassphrase(document["networkSettings"],
                                                       current["networkSettings"]["wifiPassphrase"].asString());
  }
  // Members the document does not name keep their current values.
  Json::Value merged = SettingsJson::merge(current, document);
  std::string problem = SettingsValidator::check(merged);
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  // The broker settings are checked whole before anything is loaded.
  problem = MqttSettings::validate(merged.get("mqttSettings", Json::Value()));
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  if (settings->loadFromJsonObject(merged) != 0) {
    // A section that failed may have left the ones before it changed.
    settings->loadFromJsonObject(current);
    throw std::invalid_argument("Settings refused: a value has the wrong type");
  }
}

Json::Value ZephyrixFacade::saveSettingsHandler(Json::Value document) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  // Read before the load, so a failed save can return to the settings as they were before this
  // request.
  Json::Value saved = application_->getSettings()->getJsonObject();
  loadMergedSettings(document);
  saveOrRestore(saved);
  return Json::Value();
}

void ZephyrixFacade::saveOrRestore(const Json::Value& saved) {
  std::string failure = application_->getSettings()->saveOrRestore(saved);
  // Dropped whether or not the write failed, since the running settings changed and may have been
  // put back.
  forgetStatusSnapshot();
  if (!failure.empty()) {
    throw std::runtime_error(failure);
  }
}

Json::Value ZephyrixFacade::updateSettingsHandler(Json::Value document) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  // Nothing is written to the settings file here.
  loadMergedSettings(document);
  return Json::Value();
}

Json::Value ZephyrixFacade::saveSystemTypeHandler(Json::Value systemSettings) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  Json::Value saved = application_->getSettings()->getJsonObject();
  Json::Value document;
  // Wrapped as the only section of a document, so the validator checks this section alone.
  document["systemSettings"] = systemSettings;
  std::string problem = SettingsValidator::check(document);
  if (!problem.empty()) {
    throw std::invalid_argument(problem);
  }
  application_->getSettings()->updateSystemType(systemSettings);
  saveOrRestore(saved);
  return Json::Value();
}

Json::Value ZephyrixFacade::saveDatetimeHandler(Json::Value datetimeSettings) {
  // Held for the whole update and save, so no merge works on a document that is half changed.
  std::lock_guard<std::mutex> hold(settingsMutex_);
  // Setting the clock alone keeps the zone (the loader would fall back to its default).
  if (!datetimeSettings.isMember("timezone")) {
    datetimeSettings["timezone"] = application_->getSettings()->getDatetimeSettings()->getTimezone();
  }
  Json::Value saved = application_->getSettings()->getJsonObject();
  application_->getSettings()->updateDatetime(datetimeSettings);
  saveOrRestore(saved);
  return Json::Value();
}

Json::Value ZephyrixFacade::saveNetworkSettingsHandler(Json::Value networkSettings) {
  {
    std::lock_guard<std::mutex> hold(settingsMutex_);
    Settings* settings = application_->getSettings();
    networkSettings = keepStoredPassphrase(networkSettings, settings->getNetworkSettings()->getWifiPassphrase());
    std::string reason = NetworkSettings::validate(networkSettings);
    if (!reason.empty()) {
      throw std::invalid_argument(reason);
    }
    Json::Value saved = settings->getJsonObject();
    // The network section is loaded alone, without the merge over the whole settings.
    if (settings->getNetworkSettings()->loadFromJsonObject(networkSettings) != 0) {
      throw std::invalid_argument("Network settings refused: a value has the wrong type");
    }
    Network* network = application_->getNetwork();
    std::string failure = settings->saveOrRestore(saved);
    if (!failure.empty()) {
      // Neither the system files nor a restart: the board stays on the
      // network its settings file names.
      throw std::runtime_error(failure);
    }
    // Applied only after the settings file is saved, so the system files and the file agree.
    network->setPrimaryNetworkInterface(settings->getNetworkSettings()->getNetworkType());
    // A board that restarted without its new files would come up on the old
    // network: no restart then.
    std::string error = network->writeSystemFiles();
    if (!error.empty()) {
      throw std::runtime_error("Network files not written: " + error);
    }
  }
  // A real pause, not one of the controller's clock: no web worker takes part
  // in the simulator's virtual time.
  std::this_thread::sleep_for(NETWORK_RESTART_DELAY);
  // reboot closes the open energy interval before the restart.
  application_->reboot();
  return Json::Value();
}

void ZephyrixFacade::changePassword(const std::string& newPassword) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  Settings* settings = application_->getSettings();
  LoginSettings* login = settings->getLoginSettings();
  // Kept so that a failed write can restore the old hash and the old password still works.
  std::string previous = login->getPasswordHash();
  if (!login->setPassword(newPassword)) {
    throw std::runtime_error("Password not changed: no memory to hash it");
  }
  // The whole settings file is written, not only the login section.
  if (settings->saveToFile() != 0) {
    login->setPasswordHash(previous);
    throw std::runtime_error("Password not changed: the settings file cannot be written");
  }
}

std::string ZephyrixFacade::upgradeFirmwareHandler(bool rollBack) {
  std::string refusal;
  bool started = application_->upgrade(rollBack, &refusal) == 0;
  // The status shows the refusal at once.
  {
    std::lock_guard<std::mutex> lock(upgradeMutex_);
    // Cleared whether the upgrade started or was refused, so the next status reads the last
    // outcome and the roll-back version again.
    haveUpgradeState_ = false;
  }
  // Without this the cached status could hide the new outcome for up to STATUS_MAX_AGE.
  forgetStatusSnapshot();
  return started ? "" : refusal;
}
