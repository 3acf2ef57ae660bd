/*
 * Answers wireless queries from fields that fit() sets and remove() hides, all under one mutex. A
 * query for any interface other than INTERFACE_NAME, or while the adapter is absent, gets an empty
 * SSID, quality 0 or an empty list.
 */
#include "sim/SimWirelessAdapter.h"

const char* const SimWirelessAdapter::INTERFACE_NAME = "wlan0";

std::string SimWirelessAdapter::getCurrentSsid(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers(interfaceName) ? ssid_ : "";
}

int SimWirelessAdapter::getLinkQuality(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers(interfaceName) ? linkQuality_ : 0;
}

std::vector<std::string> SimWirelessAdapter::scan(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers(interfaceName) ? networksInRange_ : std::vector<std::string>();
}

void SimWirelessAdapter::fit(const std::string& ssid, int linkQuality,
                             const std::vector<std::string>& networksInRange) {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = true;
  ssid_ = ssid;
  linkQuality_ = linkQuality;
  networksInRange_ = networksInRange;
}

void SimWirelessAdapter::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only present_ changes; the next fit() overwrites the kept values.
  present_ = false;
}
