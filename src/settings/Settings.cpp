#include "src/settings/Settings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/control/Option.h"
#include "src/settings/SettingsJson.h"
#include "src/settings/SettingsValidator.h"
#include "utils/AtomicFile.h"
#include "utils/StorageFaults.h"
#include "utils/Time.h"

const std::string Settings::saveFileName_ = "/etc/zephyrix/zephyrix.conf";

namespace {

// The file, or false with errno set; a file longer than
// Settings::MAX_FILE_BYTES is read only one byte beyond it.
bool readWholeFile(const std::string& path, std::string* content) {
  std::ifstream in;
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) {
    if (errno == 0) errno = EIO;
    return false;
  }
  content->clear();
  char chunk[16384];
  while (content->size() <= Settings::MAX_FILE_BYTES && (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
    content->append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return true;
}

// Any JSON text up to Settings::MAX_FILE_BYTES, comments included; false
// when it does not parse.
bool parseJson(const std::string& text, Json::Value* document) {
  if (text.size() > Settings::MAX_FILE_BYTES) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), document, &errors);
  } catch (const Json::Exception&) {
    // Nesting past the parser's stack limit throws rather than fails.
    return false;
  }
}

}  // namespace

Settings::Settings()
    : systemSettings_(std::make_unique<SystemSettings>(lock_, this)),
      loginSettings_(std::make_unique<LoginSettings>(lock_)),
      datetimeSettings_(std::make_unique<DatetimeSettings>(lock_)),
      modbusSettings_(std::make_unique<ModbusSettings>(lock_)),
      operationSettings_(std::make_unique<OperationSettings>(lock_)),
      sensorSettings_(std::make_unique<SensorSettings>(lock_)),
      networkSettings_(std::make_unique<NetworkSettings>(lock_)),
      mqttSettings_(std::make_unique<MqttSettings>(lock_)) {}

Json::Value Settings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["systemSettings"] = systemSettings_->getJsonObject();
  jsonObject_["loginSettings"] = loginSettings_->getJsonObject();
  jsonObject_["datetimeSettings"] = datetimeSettings_->getJsonObject();
  jsonObject_["modbusSettings"] = modbusSettings_->getJsonObject();
  jsonObject_["operationSettings"] = operationSettings_->getJsonObject();
  jsonObject_["sensorSettings"] = sensorSettings_->getJsonObject();
  jsonObject_["networkSettings"] = networkSettings_->getJsonObject();
  jsonObject_["mqttSettings"] = mqttSettings_->getJsonObject();
  return jsonObject_;
}

std::string Settings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

std::string Settings::getAsDisplayCsv(const std::array<int, 4>& wirelessIpAddress, bool overrideEnabled,
                                      int operationStatus) {
  auto hold = lock_.hold();
  const SolarRelaySettings* solar = operationSettings_->getSolarRelaySettings();
  const NetworkSettings* network = networkSettings_.get();
  std::vector<int> fields = {solar->getOnDifferentialTemperature(),
                             solar->getOffDifferentialTemperature(),
                             solar->getGlycolConcentration(),
                             solar->getUsefulCollectorTemperature(),
                             solar->getVacationModeTemperature(),
                             solar->isUseVacationMode(),
                             solar->getTankHighLimitTemperature(),
                             solar->isUseTankHighLimit()};
  fields.insert(fields.end(), wirelessIpAddress.begin(), wirelessIpAddress.end());
  for (int i = 0; i < NetworkSettings::NUMBER_OF_OCTETS; ++i) {
    fields.push_back(network->getGatewayIpAddress(i));
  }
  for (int i = 0; i < NetworkSettings::NUMBER_OF_OCTETS; ++i) {
    fields.push_back(network->getSubnetMask(i));
  }
  fields.push_back(network->getAddressType());
  fields.push_back(network->getWifiEncryptionType());
  fields.push_back(solar->isUseDrainBack());
  fields.push_back(overrideEnabled);
  fields.push_back(operationStatus);
  displayCsv_.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) displayCsv_ += ",";
    displayCsv_ += std::to_string(fields[i]);
  }
  return displayCsv_;
}

int Settings::saveToFile(std::string* error) {
  std::string text;
  unsigned long snapshot;
  {
    auto hold = lock_.hold();
    text = SettingsJson::toIndentedString(getJsonObject());
    snapshot = ++snapshotCount_;
  }
  // The file is written outside the tree lock: the workers keep reading
  // settings while it goes to flash.
  std::lock_guard<std::mutex> fileGuard(fileMutex_);
  if (snapshot <= savedSnapshot_) {
    return 0;  // a later snapshot is on the medium already
  }
  std::string path = BlackLib::systemPath(saveFileName_);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // The file holds the login password: a new one is the owner's alone.
  std::string failure = AtomicFile::replace(path, text, 0600);
  StorageFaults::record(path, failure);
  if (!failure.empty()) {
    if (error != nullptr) {
      *error = failure;
    }
    return -1;
  }
  savedSnapshot_ = snapshot;
  return 0;
}

std::string Settings::saveOrRestore(const Json::Value& saved) {
  std::string error;
  if (saveToFile(&error) == 0) {
    return "";
  }
  // The running controller goes back to what a restart would load.
  auto hold = lock_.hold();
  loadSections(saved);
  jsonObject_ = saved;
  return "Settings not saved: " + error;
}

int Settings::loadFromFile() {
  std::string path = BlackLib::systemPath(saveFileName_);
  AtomicFile::removeLeftovers(path);
  std::string text;
  Json::Value document;
  bool usable = false;
  if (!readWholeFile(path, &text)) {
    int error = errno;
    std::cerr << "Error opening settings file: " << path << std::endl;
    std::cerr << "Error code: " << std::strerror(error) << std::endl;
  } else if (!parseJson(text, &document) || !document.isObject()) {
    std::cerr << "Error parsing settings file json" << std::endl;
    // Never overwrite what an installer may still recover: the next save
    // would replace it.
    std::string error;
    std::string keptAs = AtomicFile::keepAside(path, &error);
    if (keptAs.empty()) {
      std::cerr << "Error keeping the settings file aside: " << error << std::endl;
    } else {
      std::cerr << "Settings file kept as " << keptAs << std::endl;
    }
  } else {
    usable = true;
  }

  bool typeChanged;
  {
    auto hold = lock_.hold();
    if (usable) {
      jsonObject_ = document;
      loadFileSections(document);
    } else {
      jsonObject_ = Json::Value();
      loadDefaults();
      // The factory zone is the one in force, as the next save will say.
      Time::setTimeZone(datetimeSettings_->getTimezone());
    }
    typeChanged = applyZcomSelector();
  }
  if (typeChanged) {
    saveToFile();
  }
  return 0;
}

int Settings::loadFromJsonObject(Json::Value document) {
  int result;
  bool typeChanged;
  {
    auto hold = lock_.hold();
    result = loadSections(document);
    typeChanged = applyZcomSelector();
  }
  if (typeChanged) {
    saveToFile();
  }
  return result;
}

int Settings::loadSections(const Json::Value& document) {
  try {
    // The system type first: its defaults go under the keys loaded after it.
    systemSettings_->loadFromJsonObject(document.get("systemSettings", Json::Value()));
    operationSettings_->loadFromJsonObject(document.get("operationSettings", Json::Value()));
    sensorSettings_->loadFromJsonObject(document.get("sensorSettings", Json::Value()));
    loadDatetimeSection(document.get("datetimeSettings", Json::Value()));
    loginSettings_->loadFromJsonObject(document.get("loginSettings", Json::Value()));
    modbusSettings_->loadFromJsonObject(document.get("modbusSettings", Json::Value()));
    networkSettings_->loadFromJsonObject(document.get("networkSettings", Json::Value()));
    mqttSettings_->loadFromJsonObject(document.get("mqttSettings", Json::Value()));
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int Settings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

void Settings::loadDatetimeSection(const Json::Value& section) {
  // Reported and skipped like every other section: the sections after it
  // still load.
  try {
    datetimeSettings_->loadFromJsonObject(section);
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int DatetimeSettings::loadFromJsonObject(Json::Value)");
  }
}

void Settings::loadFileSections(const Json::Value& document) {
  // The factory values of the file's system type stand for every section
  // and key the file lacks, and for every value no controller should run with.
  loadDefaults();
  try {
    if (document.isMember("systemSettings")) {
      Json::Value typeOnly;
      typeOnly["systemSettings"] = document["systemSettings"];
      std::string problem = SettingsValidator::check(typeOnly);
      if (problem.empty()) {
        systemSettings_->loadFromJsonObject(document["systemSettings"]);
        updateDefaultsForSystemTypeChange();
      } else {
        std::cerr << "Settings file: " << problem << "; the factory value is in force" << std::endl;
      }
    }
    Json::Value factory = getJsonObject();
    std::vector<std::string> replaced;
    Json::Value sections = SettingsValidator::repair(SettingsJson::merge(factory, document), factory, &replaced);
    for (const std::string& name : replaced) {
      std::cerr << "Settings file: " << name << " cannot be used; the factory value is in force" << std::endl;
    }
    operationSettings_->loadFromJsonObject(sections["operationSettings"]);
    sensorSettings_->loadFromJsonObject(sections["sensorSettings"]);
    // The zone is applied with or without the section.
    loadDatetimeSection(sections["datetimeSettings"]);
    loginSettings_->loadFromJsonObject(sections["loginSettings"]);
    modbusSettings_->loadFromJsonObject(sections["modbusSettings"]);
    networkSettings_->loadFromJsonObject(sections["networkSettings"]);
    if (document.isMember("mqttSettings")) mqttSettings_->loadFromJsonObject(document["mqttSettings"]);
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int Settings::loadFromFile()");
  }
}

// The ZCOM selector input makes a ZCOM controller of any system, and taking it
// out makes the ZCOM controller commercial again, whatever was loaded. A tree
// used without an application has no selector to read.
bool Settings::applyZcomSelector() {
  Option* selector = application != nullptr ? application->getZcomOption() : nullptr;
  if (selector == nullptr) {
    return false;
  }
  SystemSettings::SystemType type = systemSettings_->getSystemType();
  if (selector->isClosed()) {
    std::cout << "ZCOM isClosed" << std::endl;
    if (type == SystemSettings::ZCOM) {
      return false;
    }
    std::cout << "Detected type change to ZCOM" << std::endl;
    systemSettings_->setSystemType(SystemSettings::ZCOM);
  } else {
    std::cout << "ZCOM !isClosed" << std::endl;
    if (type != SystemSettings::ZCOM) {
      return false;
    }
    std::cout << "Detected type change from ZCOM" << std::endl;
    systemSettings_->setSystemType(SystemSettings::CLOSED_LOOP_COMMERCIAL);
  }
  updateDefaultsForSystemTypeChange();
  return true;
}

int Settings::updateSystemType(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // A type that cannot be read leaves the control and sensor sections as
    // they are rather than resetting them to the defaults of the old type.
    if (systemSettings_->loadFromJsonObject(json) != 0) {
      return -1;
    }
    updateDefaultsForSystemTypeChange();
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int Settings::updateSystemType(Json::Value)");
    return -1;
  }
  return 0;
}

int Settings::updateDatetime(Json::Value json) {
  int loaded;
  {
    auto hold = lock_.hold();
    try {
      loaded = datetimeSettings_->loadFromJsonObject(json);
    } catch (const Json::Exception& error) {
      SettingsJson::reportLoadError(error, "int Settings::updateDatetime(Json::Value)");
      return -1;
    }
  }
  // Without a valid new time the clocks stay as they are. The clocks are set
  // outside the tree lock: the hardware clock command takes its time.
  if (loaded == 0) {
    datetimeSettings_->updateDateTime();
  }
  return 0;
}

int Settings::updateDefaultsForSystemTypeChange() {
  auto hold = lock_.hold();
  SystemSettings::SystemType type = systemSettings_->getSystemType();
  operationSettings_->loadDefaults(type);
  sensorSettings_->loadDefaults(type);
  return 0;
}

int Settings::loadDefaults() {
  auto hold = lock_.hold();
  systemSettings_->loadDefaults();
  loginSettings_->loadDefaults();
  datetimeSettings_->loadDefaults();
  modbusSettings_->loadDefaults();
  operationSettings_->loadDefaults(systemSettings_->getSystemType());
  sensorSettings_->loadDefaults(systemSettings_->getSystemType());
  networkSettings_->loadDefaults();
  mqttSettings_->loadDefaults();
  return 0;
}
