#ifndef ZEPHYRIX_NETWORK_H
#define ZEPHYRIX_NETWORK_H

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "src/network/NetworkInterface.h"
#include "src/network/ReachabilityProbe.h"
#include "src/settings/NetworkSettings.h"

// The board's network: the wired and the wireless interface, which of them
// is primary, their status report, and the operating system's interfaces and
// supplicant files written from the network settings (they take effect at the
// next boot; the running interfaces are never reconfigured in place).
class Network {
 public:
  enum WifiEncryptionType { OPEN = 0, WEP = 1, WPA = 2 };

  // Under the system root.
  static const char* const INTERFACES_FILE;  // "/etc/network/interfaces"
  static const char* const SUPPLICANT_FILE;  // "/etc/wpa_supplicant/wpa_supplicant.conf"

  // settings: the network section the files are written from (not owned;
  // outlives this object).
  Network(NetworkSettings::NetworkType type, NetworkSettings* settings);
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // ETHERNET and NONE: the wired interface is primary; WIFI: the wireless
  // one. Any other value changes nothing ("ERROR: Invalid network type
  // selected" on standard error).
  void setPrimaryNetworkInterface(NetworkSettings::NetworkType type);
  NetworkInterface* getPrimaryNetworkInterface() const { return primaryNetworkInterface_.load(); }
  NetworkInterface* getEthernetNetworkInterface() const { return ethernetNetworkInterface_.get(); }
  NetworkInterface* getWlanNetworkInterface() const { return wlanNetworkInterface_.get(); }

  // The targets of the reachability probes (shared by both interfaces).
  ReachabilityProbe& getReachabilityProbe() { return *probe_; }

  WifiEncryptionType getTargetWifiEncryption() const;
  void setTargetWifiEncryption(WifiEncryptionType encryption);
  std::string getTargetWifiSsid() const;
  void setTargetWifiSsid(const std::string& ssid);
  std::string getTargetWifiPassphrase() const;
  void setTargetWifiPassphrase(const std::string& passphrase);

  // {"macAddress": wired MAC, "primary": primary interface's report,
  //  "wlan0": wireless interface's report}, also written as one line to
  // standard output. One report probes once (both probes at the same time,
  // about 5 s at worst); callers that arrive while a report is being made
  // wait for it and share it, so however many ask, one set of probes runs.
  Json::Value getJsonObject();

  // Rewrites both files from the stored network settings, each replaced
  // atomically, both written in full before either replaces the old one.
  // Stored settings that validate() refuses (a hand-written settings file)
  // are not written. "" on success, else the reason (also on standard error).
  std::string writeSystemFiles();
  // The content writeSystemFiles() would give each file for these settings.
  std::string getInterfacesFileContent(const NetworkSettings& settings) const;
  static std::string getSupplicantFileContent(const NetworkSettings& settings);

  // The display's network form: the SSID the wireless interface has joined,
  // ",", the configured passphrase; a field holding "!", "@" or "," is sent
  // empty.
  std::string getAsDisplayCsv();

 private:
  Json::Value buildReport();

  std::atomic<NetworkInterface*> primaryNetworkInterface_{nullptr};
  std::shared_ptr<ReachabilityProbe> probe_;
  std::unique_ptr<NetworkInterface> ethernetNetworkInterface_;
  std::unique_ptr<NetworkInterface> wlanNetworkInterface_;
  NetworkSettings* settings_;

  // Guards the target values and the display text.
  mutable std::mutex mutex_;
  WifiEncryptionType targetWifiEncryption_ = WPA;
  std::string targetWifiSsid_;
  std::string targetWifiPassphrase_;
  std::string displayCsv_;

  // The report in flight and the last one made.
  std::mutex reportMutex_;
  std::condition_variable reportDone_;
  bool reportInFlight_ = false;
  unsigned long reportCount_ = 0;
  Json::Value jsonObject_;
};

#endif
