#ifndef ZEPHYRIX_SIM_SIMWIRELESSADAPTER_H
#define ZEPHYRIX_SIM_SIMWIRELESSADAPTER_H

#include <mutex>
#include <string>
#include <vector>

#include "platform/WirelessAdapter.h"

// The simulated board's wireless adapter on "wlan0". It starts absent (as on
// a board without the Wi-Fi option): every query answers empty. A test can
// fit it, have it join a network and put networks in range. Safe to use from
// any thread.
class SimWirelessAdapter : public BlackLib::WirelessAdapter {
 public:
  static const char* const INTERFACE_NAME;  // "wlan0"

  std::string getCurrentSsid(const std::string& interfaceName) override;
  int getLinkQuality(const std::string& interfaceName) override;
  std::vector<std::string> scan(const std::string& interfaceName) override;

  // Fits the adapter: joined to ssid ("" for none) at the link quality,
  // with these networks in range.
  void fit(const std::string& ssid, int linkQuality, const std::vector<std::string>& networksInRange);
  void remove();

 private:
  bool answers(const std::string& interfaceName) const { return present_ && interfaceName == INTERFACE_NAME; }

  std::mutex mutex_;
  bool present_ = false;
  std::string ssid_;
  int linkQuality_ = 0;
  std::vector<std::string> networksInRange_;
};

#endif
