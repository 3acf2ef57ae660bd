#include "src/app/ZephyrixFacade.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/SystemRoot.h"
#include "src/api/PrometheusMetrics.h"
#include "src/app/Zephyrix.h"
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

const char* const ZephyrixFacade::FIRMWARE_PACKAGE = "/var/www/data/firmware.deb";

namespace {
// Time for the answer to reach the browser before the board restarts.
const std::chrono::seconds NETWORK_RESTART_DELAY{5};
}  // namespace

ZephyrixFacade::ZephyrixFacade(Zephyrix* application) : application_(application) {}

Json::Value ZephyrixFacade::getSettingsHandler() {
  Json::Value settings = application_->getSettings()->getJsonObject();
  MqttSettings::hideSecrets(settings["mqttSettings"]);
  return settings;
}

Json::Value ZephyrixFacade::getSystemStatusHandler() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(statusMutex_);
  statusTaken_.wait(lock, [this] { return !takingStatus_; });
  if (haveStatus_ && Clock::now() - statusTakenAt_ < STATUS_MAX_AGE) {
    return statusSnapshot_;
  }
  takingStatus_ = true;
  Clock::time_point start = Clock::now();
  lock.unlock();
  Json::Value snapshot;
  try {
    snapshot = application_->getStatus()->getJsonObject();
  } catch (...) {
    lock.lock();
    takingStatus_ = false;
    statusTaken_.notify_all();
    throw;
  }
  lock.lock();
  takingStatus_ = false;
  haveStatus_ = true;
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
  return MqttState::fromStatus(getSystemStatusHandler(), application_->getOperationStatus(), energy->getTodayEnergy(),
                               energy->getLifetimeEnergy());
}

std::string ZephyrixFacade::getMetricsHandler(unsigned long long httpRequests) {
  Energy* energy = application_->getEnergy();
  MqttThread* mqtt = application_->getMqttThread();
  MonitorThread* monitor = application_->getMonitorThread();
  PrometheusMetrics::Counters counters;
  // The controller keeps kBTU today and MBTU over its life.
  counters.todayEnergyInBtu = static_cast<double>(energy->getTodayEnergy()) * 1000.0;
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
  forgetStatusSnapshot();
  return application_->getStatus()->getJsonObject();
}

Json::Value ZephyrixFacade::mergeDocuments(Json::Value base, const Json::Value& overlay) {
  if (!base.isObject() || !overlay.isObject()) {
    return overlay;
  }
  for (const std::string& name : overlay.getMemberNames()) {
    base[name] = mergeDocuments(base.get(name, Json::Value()), overlay[name]);
  }
  return base;
}

void ZephyrixFacade::loadMergedSettings(const Json::Value& document) {
  Settings* settings = application_->getSettings();
  Json::Value current = settings->getJsonObject();
  Json::Value merged = mergeDocuments(current, document);
  // The broker settings are checked whole before anything is loaded.
  std::string reason = MqttSettings::validate(merged.get("mqttSettings", Json::Value()));
  if (!reason.empty()) {
    throw std::invalid_argument(reason);
  }
  if (settings->loadFromJsonObject(merged) != 0) {
    // A section that failed may have left the ones before it changed.
    settings->loadFromJsonObject(current);
    throw std::invalid_argument("Settings refused: a value has the wrong type");
  }
}

Json::Value ZephyrixFacade::saveSettingsHandler(Json::Value document) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  loadMergedSettings(document);
  application_->getSettings()->saveToFile();
  forgetStatusSnapshot();
  return Json::Value();
}

Json::Value ZephyrixFacade::updateSettingsHandler(Json::Value document) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  loadMergedSettings(document);
  return Json::Value();
}

Json::Value ZephyrixFacade::saveSystemTypeHandler(Json::Value systemSettings) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  application_->getSettings()->updateSystemType(systemSettings);
  application_->getSettings()->saveToFile();
  forgetStatusSnapshot();
  return Json::Value();
}

Json::Value ZephyrixFacade::saveDatetimeHandler(Json::Value datetimeSettings) {
  std::lock_guard<std::mutex> hold(settingsMutex_);
  // Setting the clock alone keeps the zone (the loader would fall back to its default).
  if (!datetimeSettings.isMember("timezone")) {
    datetimeSettings["timezone"] = application_->getSettings()->getDatetimeSettings()->getTimezone();
  }
  application_->getSettings()->updateDatetime(datetimeSettings);
  application_->getSettings()->saveToFile();
  forgetStatusSnapshot();
  return Json::Value();
}

Json::Value ZephyrixFacade::saveNetworkSettingsHandler(Json::Value networkSettings) {
  {
    std::lock_guard<std::mutex> hold(settingsMutex_);
    std::string reason = NetworkSettings::validate(networkSettings);
    if (!reason.empty()) {
      throw std::invalid_argument(reason);
    }
    Settings* settings = application_->getSettings();
    if (settings->getNetworkSettings()->loadFromJsonObject(networkSettings) != 0) {
      throw std::invalid_argument("Network settings refused: a value has the wrong type");
    }
    Network* network = application_->getNetwork();
    network->setPrimaryNetworkInterface(settings->getNetworkSettings()->getNetworkType());
    settings->saveToFile();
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
  application_->reboot();
  return Json::Value();
}

bool ZephyrixFacade::upgradeFirmwareHandler() {
  std::error_code failure;
  if (!std::filesystem::is_regular_file(BlackLib::systemPath(FIRMWARE_PACKAGE), failure)) {
    return false;
  }
  return application_->upgrade() == 0;
}
