/*
 * Reports one network interface's addresses, reachability and wireless state, and builds its
 * stanza of the interfaces file. The constructor derives the interface name and its sysfs MAC path
 * from the type, then fills the MAC cache once. Each getter queries the system afresh and stores
 * the text under mutex_, taking the lock only after the I/O so a slow read never blocks other
 * threads. getJsonObject starts the shared reachability probe on another thread, gathers the local
 * facts meanwhile, then waits for the probe and writes everything into the cached report in one
 * locked step.
 */
#include "src/network/NetworkInterface.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "platform/AddressLookup.h"
#include "platform/SystemRoot.h"
#include "src/network/Network.h"
#include "src/network/WirelessExtensions.h"
#include "src/settings/NetworkSettings.h"

const char* const NetworkInterface::WLAN_IF_NAME = "wlan0";
const char* const NetworkInterface::ETH0_IF_NAME = "eth0";
const char* const NetworkInterface::USB_IF_NAME = "usb0";
const char* const NetworkInterface::NONE_IF_NAME = "NONE";

namespace {

const char* const UNASSIGNED_ADDRESS = "0.0.0.0";

// Maps only the two handled types to names; any other type yields an empty name, and the MAC path
// then becomes "/sys/class/net//address".
std::string nameOf(NetworkInterface::InterfaceType type) {
  switch (type) {
    case NetworkInterface::IF_WLAN:
      return NetworkInterface::WLAN_IF_NAME;
    case NetworkInterface::IF_ETHERNET:
      return NetworkInterface::ETH0_IF_NAME;
    default:
      std::cout << "Error: unhandled interface type in "
                << "NetworkInterface::NetworkInterface(NetworkInterface::InterfaceType)" << std::endl;
      return "";
  }
}

}  // namespace

// The initialiser list relies on the header declaring interfaceName_ before macFileName_, because
// the path is built from the name; the MAC is read here so the cache holds a value before the
// first report.
NetworkInterface::NetworkInterface(InterfaceType type, std::shared_ptr<ReachabilityProbe> probe)
    : interfaceType_(type),
      interfaceName_(nameOf(type)),
      macFileName_("/sys/class/net/" + interfaceName_ + "/address"),
      probe_(probe ? std::move(probe) : std::make_shared<ReachabilityProbe>()) {
  getMacAddress();
}

std::string NetworkInterface::getMacAddress() {
  std::ifstream file(BlackLib::systemPath(macFileName_));
  std::string word;
  // The file is read before the lock is taken; a missing file or empty content leaves the previous
  // cached text in place.
  bool read = static_cast<bool>(file >> word);
  std::lock_guard<std::mutex> lock(mutex_);
  if (read) {
    macAddressDelimited_ = word;
  }
  return macAddressDelimited_;
}

std::string NetworkInterface::getIpAddress() {
  std::string dotted = BlackLib::addressLookup().ipv4AddressOf(interfaceName_);
  std::lock_guard<std::mutex> lock(mutex_);
  currentIpAddress_ = dotted.empty() ? UNASSIGNED_ADDRESS : dotted;
  return currentIpAddress_;
}

int NetworkInterface::getIpAddress(int octet) {
  std::string dotted = getIpAddress();
  std::istringstream parts(dotted);
  std::string part;
  for (int index = 0; std::getline(parts, part, '.'); ++index) {
    if (index == octet) {
      try {
        return std::stoi(part);
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return 0;
}

bool NetworkInterface::isConnectedLan() { return getIpAddress() != UNASSIGNED_ADDRESS; }

std::string NetworkInterface::getCurrentSsid() const {
  return isWireless() ? WirelessExtensions::current().getCurrentSsid(WLAN_IF_NAME) : "";
}

int NetworkInterface::getRssi() const {
  return isWireless() ? WirelessExtensions::current().getLinkQuality(WLAN_IF_NAME) : 0;
}

std::vector<std::string> NetworkInterface::getScanList() const {
  return WirelessExtensions::current().scan(WLAN_IF_NAME);
}

std::string NetworkInterface::getInterfacesFileContent(const NetworkSettings& settings) const {
  // For a wireless DHCP interface this gives "allow-hotplug wlan0", "iface wlan0 inet dhcp" and a
  // wpa-conf line, then a blank line that separates it from the next stanza.
  std::string stanza = "allow-hotplug " + interfaceName_ + "\n";
  stanza += "iface " + interfaceName_ + " inet ";
  if (settings.getAddressType() == NetworkSettings::STATIC && isPrimaryInterface()) {
    stanza += "static\n";
    stanza += "\taddress " + settings.getStaticIpAddress() + "\n";
    stanza += "\tgateway " + settings.getGatewayIpAddress() + "\n";
    stanza += "\tnetmask " + settings.getSubnetMask() + "\n";
  } else {
    stanza += "dhcp\n";
  }
  if (isWireless()) {
    stanza += std::string("\twpa-conf ") + Network::SUPPLICANT_FILE + "\n";
  }
  stanza += "\n";
  return stanza;
}

Json::Value NetworkInterface::getJsonObject() {
  // The probe pointer is copied into the task, which keeps the probe alive while the task runs;
  // the task starts before the local queries so the two proceed at the same time.
  std::shared_ptr<ReachabilityProbe> probe = probe_;
  return getJsonObject(std::async(std::launch::async, [probe] { return probe->probeBoth(); }).share());
}

Json::Value NetworkInterface::getJsonObject(
    const std::shared_future<ReachabilityProbe::Reachability>& reachability) {
  std::string macAddress = getMacAddress();
  std::string ipAddress = getIpAddress();
  bool connectedLan = ipAddress != UNASSIGNED_ADDRESS;
  std::string ssid;
  int rssi = 0;
  std::vector<std::string> scanList;
  if (isWireless()) {
    ssid = getCurrentSsid();
    rssi = getRssi();
    scanList = getScanList();
  }
  // Waits here, after the local queries and the scan, so the probe's time overlaps them. The lock
  // is taken only afterwards, and the caller receives a copy of jsonObject_.
  ReachabilityProbe::Reachability reached = reachability.get();

  std::lock_guard<std::mutex> lock(mutex_);
  jsonObject_["connectedLan"] = connectedLan;
  jsonObject_["connectedInternet"] = reached.internet;
  jsonObject_["connectedServer"] = reached.server;
  jsonObject_["macAddress"] = macAddress;
  jsonObject_["ipAddress"] = ipAddress;
  if (isWireless()) {
    jsonObject_["ssid"] = ssid;
    jsonObject_["rssi"] = rssi;
    // Rebuilt whole: no names left over from an earlier, longer scan.
    Json::Value names(Json::arrayValue);
    for (const std::string& name : scanList) {
      names.append(name);
    }
    jsonObject_["scanList"] = names;
  }
  return jsonObject_;
}
