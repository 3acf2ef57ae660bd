#ifndef BLACKLIB_ADDRESSLOOKUP_H
#define BLACKLIB_ADDRESSLOOKUP_H

#include <string>

namespace BlackLib {

// Where the controller learns the IPv4 address of a network interface. On the
// board it is the kernel's interface address list; the simulated board
// answers for "eth0" and "wlan0" with the addresses a test chooses (the PC's
// own interfaces have other names).
class AddressLookup {
 public:
  virtual ~AddressLookup() = default;

  // The dotted IPv4 text of the first IPv4 address of the named interface,
  // or "" when it has none (or does not exist).
  virtual std::string ipv4AddressOf(const std::string& interfaceName) = 0;
};

// The kernel's list (getifaddrs).
class SystemAddressLookup : public AddressLookup {
 public:
  std::string ipv4AddressOf(const std::string& interfaceName) override;
};

AddressLookup& addressLookup();
// Installs another implementation (not owned); nullptr restores the default.
void setAddressLookup(AddressLookup* lookup);

}  // namespace BlackLib

#endif
