#ifndef ZEPHYRIX_SIM_SIMADDRESSLOOKUP_H
#define ZEPHYRIX_SIM_SIMADDRESSLOOKUP_H

#include <map>
#include <mutex>
#include <string>

#include "platform/AddressLookup.h"

// The simulated board's interface addresses: whatever the test or the
// simulator's options set, per interface name; an interface without one has
// no IPv4 address. Safe to use from any thread.
class SimAddressLookup : public BlackLib::AddressLookup {
 public:
  std::string ipv4AddressOf(const std::string& interfaceName) override;

  // "" takes the address away.
  void setAddress(const std::string& interfaceName, const std::string& dotted);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> addresses_;
};

#endif
