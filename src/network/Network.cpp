/*
 * Keeps the wired and wireless interfaces, marks one of them primary, builds their combined status
 * report and writes the interfaces and wpa_supplicant files from the stored settings. Both
 * interfaces share one reachability probe, and getJsonObject lets concurrent callers share a
 * single report build, so at most one set of probes runs at a time. Target Wi-Fi values and
 * display text are guarded by mutex_, and the report state by reportMutex_ with a condition
 * variable. writeSystemFiles validates the stored settings, builds both files from one snapshot
 * and writes both before committing either.
 */
#include "src/network/Network.h"

#include <cctype>
#include <future>
#include <iostream>

#include "platform/SystemRoot.h"
#include "src/settings/SettingsJson.h"
#include "utils/AtomicFile.h"

const char* const Network::INTERFACES_FILE = "/etc/network/interfaces";
const char* const Network::SUPPLICANT_FILE = "/etc/wpa_supplicant/wpa_supplicant.conf";

namespace {

// Loopback and the fixed USB link to a PC come first in every interfaces file.
const char* const INTERFACES_FILE_HEAD =
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "iface usb0 inet static\n"
    "\taddress 192.168.7.2\n"
    "\tnetmask 255.255.255.252\n"
    "\tnetwork 192.168.7.0\n"
    "\tgateway 192.168.7.1\n"
    "\n";

// True only for exactly length characters that are all hex digits; 63 characters, or 64 with one
// "g", give false.
bool isHexKey(const std::string& key, std::size_t length) {
  if (key.size() != length) return false;
  for (char c : key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A key is quoted as a pass phrase; a raw hex key (64 digits for WPA, 10 or
// 26 for WEP) goes unquoted, or the supplicant would take it for a pass
// phrase of that text and never join.
std::string keyValue(const std::string& key, bool raw) { return raw ? key : "\"" + key + "\""; }

}  // namespace

// probe_ is declared before both interface members, so it already exists when they are given it.
Network::Network(NetworkSettings::NetworkType type, NetworkSettings* settings)
    : probe_(std::make_shared<ReachabilityProbe>()),
      ethernetNetworkInterface_(std::make_unique<NetworkInterface>(NetworkInterface::IF_ETHERNET, probe_)),
      wlanNetworkInterface_(std::make_unique<NetworkInterface>(NetworkInterface::IF_WLAN, probe_)),
      settings_(settings) {
  setPrimaryNetworkInterface(type);
}

// Both flags are set before the pointer is published. An invalid type returns before touching
// either, so the previous primary stays.
void Network::setPrimaryNetworkInterface(NetworkSettings::NetworkType type) {
  NetworkInterface* primary = nullptr;
  NetworkInterface* other = nullptr;
  switch (type) {
    case NetworkSettings::ETHERNET:
    case NetworkSettings::NONE:
      primary = ethernetNetworkInterface_.get();
      other = wlanNetworkInterface_.get();
      break;
    case NetworkSettings::WIFI:
      primary = wlanNetworkInterface_.get();
      other = ethernetNetworkInterface_.get();
      break;
    default:
      std::cerr << "ERROR: Invalid network type selected" << std::endl;
      return;
  }
  primary->setPrimaryInterface(true);
  other->setPrimaryInterface(false);
  primaryNetworkInterface_.store(primary);
}

Network::WifiEncryptionType Network::getTargetWifiEncryption() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targetWifiEncryption_;
}

void Network::setTargetWifiEncryption(WifiEncryptionType encryption) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetWifiEncryption_ = encryption;
}

std::string Network::getTargetWifiSsid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targetWifiSsid_;
}

void Network::setTargetWifiSsid(const std::string& ssid) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetWifiSsid_ = ssid;
}

std::string Network::getTargetWifiPassphrase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targetWifiPassphrase_;
}

void Network::setTargetWifiPassphrase(const std::string& passphrase) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetWifiPassphrase_ = passphrase;
}

Json::Value Network::getJsonObject() {
  std::unique_lock<std::mutex> lock(reportMutex_);
  // A caller arriving mid-build waits for the count to pass the value it saw: with the count at 4,
  // it waits for 5 and returns that build's stored result.
  if (reportInFlight_) {
    unsigned long awaited = reportCount_ + 1;
    reportDone_.wait(lock, [&] { return reportCount_ >= awaited; });
    return jsonObject_;
  }
  reportInFlight_ = true;
  lock.unlock();

  Json::Value report;
  try {
    report = buildReport();
  } catch (...) {
    lock.lock();
    reportInFlight_ = false;
    ++reportCount_;
    reportDone_.notify_all();
    throw;
  }
  std::cout << SettingsJson::toCompactString(report) << std::endl;

  lock.lock();
  jsonObject_ = report;
  reportInFlight_ = false;
  ++reportCount_;
  reportDone_.notify_all();
  return report;
}

Json::Value Network::buildReport() {
  // The probes start asynchronously before the interface reports, which share one future, so a
  // single probe result serves both. The lambda holds its own copy of the shared pointer.
  std::shared_ptr<ReachabilityProbe> probe = probe_;
  std::shared_future<ReachabilityProbe::Reachability> reachability =
      std::async(std::launch::async, [probe] { return probe->probeBoth(); }).share();
  NetworkInterface* primary = getPrimaryNetworkInterface();
  Json::Value report;
  report["macAddress"] = ethernetNetworkInterface_->getMacAddress();
  // The wireless report (and its scan) is made once even when it is the
  // primary one too.
  Json::Value wireless = wlanNetworkInterface_->getJsonObject(reachability);
  // When the wireless interface is primary, its report is reused instead of built again.
  report["primary"] = primary == wlanNetworkInterface_.get() ? wireless : primary->getJsonObject(reachability);
  report[NetworkInterface::WLAN_IF_NAME] = wireless;
  return report;
}

std::string Network::getInterfacesFileContent(const NetworkSettings& settings) const {
  // Each stanza ends in an empty line, and one more follows it.
  return INTERFACES_FILE_HEAD + ethernetNetworkInterface_->getInterfacesFileContent(settings) + "\n" +
         wlanNetworkInterface_->getInterfacesFileContent(settings) + "\n";
}

// WPA turns "my pass" into psk="my pass", while 64 hex digits go unquoted. WEP does the same for
// 10 or 26 hex digits, and OPEN writes no key at all.
std::string Network::getSupplicantFileContent(const NetworkSettings& settings) {
  std::string passphrase = settings.getWifiPassphrase();
  std::string content = "ctrl_interface=/var/run/wpa_supplicant\n";
  content += "network={\n";
  content += "\tssid=\"" + settings.getWifiSsid() + "\"\n";
  switch (settings.getWifiEncryptionType()) {
    case NetworkSettings::WPA:
      content += "\tkey_mgmt=WPA-PSK\n";
      content += "\tpsk=" + keyValue(passphrase, isHexKey(passphrase, 64)) + "\n";
      break;
    case NetworkSettings::WEP:
      content += "\tkey_mgmt= NONE\n";
      content += "\twep_key0=" + keyValue(passphrase, isHexKey(passphrase, 10) || isHexKey(passphrase, 26)) + "\n";
      break;
    case NetworkSettings::OPEN:
      content += "\tkey_mgmt= NONE\n";
      break;
  }
  content += "}\n";
  return content;
}

std::string Network::writeSystemFiles() {
  Json::Value stored = settings_->getJsonObject();
  std::string error = NetworkSettings::validate(stored);
  if (!error.empty()) {
    std::cerr << "network files not written, the stored network settings are unusable: " << error << std::endl;
    return error;
  }
  // One consistent snapshot: the web or display thread may change the
  // settings meanwhile.
  NetworkSettings snapshot;
  snapshot.loadFromJsonObject(stored);
  // Both paths resolve under the system root.
  AtomicFile interfacesFile(BlackLib::systemPath(INTERFACES_FILE));
  AtomicFile supplicantFile(BlackLib::systemPath(SUPPLICANT_FILE));
  error = interfacesFile.write(getInterfacesFileContent(snapshot));
  // The first error skips every later step. The supplicant file is committed before the interfaces
  // file, and neither is committed unless both contents were written.
  if (error.empty()) error = supplicantFile.write(getSupplicantFileContent(snapshot));
  if (error.empty()) error = supplicantFile.commit();
  if (error.empty()) error = interfacesFile.commit();
  if (!error.empty()) {
    std::cerr << "network files not written: " << error << std::endl;
  }
  return error;
}

std::string Network::getAsDisplayCsv() {
  // A field holding one of the display frame's own characters would end the
  // frame or shift the fields: it is sent empty instead.
  auto field = [](const std::string& text) {
    // SSID "Home" and passphrase "a,b" give "Home,".
    return text.find_first_of("!@,") == std::string::npos ? text : std::string();
  };
  // The SSID is the one the interface has joined, while the passphrase comes from the settings.
  std::string csv = field(wlanNetworkInterface_->getCurrentSsid()) + "," + field(settings_->getWifiPassphrase());
  std::lock_guard<std::mutex> lock(mutex_);
  displayCsv_ = csv;
  return displayCsv_;
}
