/*
 * Keeps interface addresses in a mutex-guarded map. Looking up an absent name returns "", and
 * setting "" erases the entry rather than storing an empty address.
 */
#include "sim/SimAddressLookup.h"

std::string SimAddressLookup::ipv4AddressOf(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = addresses_.find(interfaceName);
  return found == addresses_.end() ? "" : found->second;
}

void SimAddressLookup::setAddress(const std::string& interfaceName, const std::string& dotted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dotted.empty()) {
    addresses_.erase(interfaceName);
  } else {
    addresses_[interfaceName] = dotted;
  }
}
