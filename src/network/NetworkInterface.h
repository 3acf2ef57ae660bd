#ifndef ZEPHYRIX_NETWORKINTERFACE_H
#define ZEPHYRIX_NETWORKINTERFACE_H

#include <json/json.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/network/ReachabilityProbe.h"

class NetworkSettings;

// One network interface of the board, wired ("eth0") or wireless ("wlan0"):
// its MAC and IPv4 address, reachability and, for the wireless one, the
// network it has joined, the link quality and the networks in range; and its
// stanza of the interfaces file. The uploader, the display and the web
// server ask from their own threads: the cached texts are guarded per
// interface, and no lock is held across a probe or a scan.
class NetworkInterface {
 public:
  enum InterfaceType { IF_WLAN = 0, IF_ETHERNET = 1, IF_USB = 2, IF_LOOPBACK = 3, IF_NONE = 4 };

  static const char* const WLAN_IF_NAME;   // "wlan0"
  static const char* const ETH0_IF_NAME;   // "eth0"
  static const char* const USB_IF_NAME;    // "usb0"
  static const char* const NONE_IF_NAME;   // "NONE"

  // Only IF_WLAN and IF_ETHERNET are handled; any other type leaves the name
  // empty and says so on standard output. The probe is shared with the other
  // interface (a fresh one with the default targets when none is given).
  explicit NetworkInterface(InterfaceType type, std::shared_ptr<ReachabilityProbe> probe = nullptr);
  NetworkInterface(const NetworkInterface&) = delete;
  NetworkInterface& operator=(const NetworkInterface&) = delete;

  InterfaceType getInterfaceType() const { return interfaceType_; }
  const std::string& getInterfaceName() const { return interfaceName_; }
  void setPrimaryInterface(bool primary) { primaryInterface_.store(primary); }
  bool isPrimaryInterface() const { return primaryInterface_.load(); }

  // Read afresh from /sys/class/net/<name>/address; the previous text (empty
  // at first) when the file cannot be read.
  std::string getMacAddress();
  // Looked up afresh; "0.0.0.0" when the interface has no IPv4 address. A
  // copy: other threads refresh the cached text meanwhile.
  std::string getIpAddress();
  // Octet 0..3 of a fresh lookup; 0 for any failure.
  int getIpAddress(int octet);

  bool isConnectedLan();
  bool isConnectedInternet() const { return probe_->isConnectedInternet(); }
  bool isConnectedServer() const { return probe_->isConnectedServer(); }

  // The wireless queries; the wired interface answers "" and 0. Where there
  // is no wireless adapter they answer "", 0 and an empty list.
  std::string getCurrentSsid() const;
  int getRssi() const;
  // Always asks "wlan0"; can take several seconds.
  std::vector<std::string> getScanList() const;

  // This interface's stanza of /etc/network/interfaces for the given
  // settings: static addressing only on the primary interface.
  std::string getInterfacesFileContent(const NetworkSettings& settings) const;

  // The interface's report, with its own probes (run at the same time).
  Json::Value getJsonObject();
  // The report with the reachability of probes already under way: the local
  // queries (and the scan) run meanwhile.
  Json::Value getJsonObject(const std::shared_future<ReachabilityProbe::Reachability>& reachability);

 private:
  bool isWireless() const { return interfaceType_ == IF_WLAN; }

  const InterfaceType interfaceType_;
  const std::string interfaceName_;
  // Under the system root.
  const std::string macFileName_;
  // Guards the cached texts and the report below.
  mutable std::mutex mutex_;
  std::string macAddressDelimited_;
  std::string currentIpAddress_;
  Json::Value jsonObject_;
  std::atomic<bool> primaryInterface_{false};
  std::shared_ptr<ReachabilityProbe> probe_;
};

#endif
