/*
 * Resolves an interface's IPv4 text from the getifaddrs list, or from whatever AddressLookup
 * setAddressLookup last installed, which addressLookup() prefers over the built-in system one.
 */
#include "platform/AddressLookup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>

namespace BlackLib {

namespace {
std::atomic<AddressLookup*> installedLookup{nullptr};
}  // namespace

std::string SystemAddressLookup::ipv4AddressOf(const std::string& interfaceName) {
  struct ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) != 0) {
    return "";
  }
  std::string dotted;
  for (struct ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address, non-IPv4 entries and other interfaces are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || interfaceName != entry->ifa_name) {
      continue;
    }
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      dotted = text;
    }
    // Only the first IPv4 entry of the name counts; if inet_ntop fails there, "" is returned.
    break;
  }
  ::freeifaddrs(addresses);
  return dotted;
}

AddressLookup& addressLookup() {
  static SystemAddressLookup systemLookup;
  AddressLookup* installed = installedLookup.load();
  return installed != nullptr ? *installed : systemLookup;
}

void setAddressLookup(AddressLookup* lookup) { installedLookup.store(lookup); }

}  // namespace BlackLib
