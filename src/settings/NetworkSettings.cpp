#include "src/settings/NetworkSettings.h"

#include "src/settings/SettingsJson.h"

NetworkSettings::NetworkSettings(const SettingsLock& lock) : lock_(lock) {}

int NetworkSettings::getOctet(const Address& address, int index) const {
  auto hold = lock_.hold();
  return address.at(static_cast<std::size_t>(index));
}

void NetworkSettings::setOctet(Address& address, int value, int index) {
  auto hold = lock_.hold();
  address.at(static_cast<std::size_t>(index)) = value;
}

std::string NetworkSettings::getDottedText(const Address& address) const {
  auto hold = lock_.hold();
  std::string text;
  for (int octet : address) {
    if (!text.empty()) {
      text += '.';
    }
    text += std::to_string(octet);
  }
  return text;
}

int NetworkSettings::getStaticIpAddress(int index) const { return getOctet(staticIpAddress_, index); }
std::string NetworkSettings::getStaticIpAddress() const { return getDottedText(staticIpAddress_); }
void NetworkSettings::setStaticIpAddress(int value, int index) { setOctet(staticIpAddress_, value, index); }
int NetworkSettings::getSubnetMask(int index) const { return getOctet(subnetMask_, index); }
std::string NetworkSettings::getSubnetMask() const { return getDottedText(subnetMask_); }
void NetworkSettings::setSubnetMask(int value, int index) { setOctet(subnetMask_, value, index); }
int NetworkSettings::getGatewayIpAddress(int index) const { return getOctet(gatewayIpAddress_, index); }
std::string NetworkSettings::getGatewayIpAddress() const { return getDottedText(gatewayIpAddress_); }
void NetworkSettings::setGatewayIpAddress(int value, int index) { setOctet(gatewayIpAddress_, value, index); }

Json::Value NetworkSettings::toJsonArray(const Address& address) {
  Json::Value octets(Json::arrayValue);
  for (int octet : address) {
    octets.append(octet);
  }
  return octets;
}

Json::Value NetworkSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["networkType"] = static_cast<int>(networkType_);
  jsonObject_["addressType"] = static_cast<int>(addressType_);
  jsonObject_["staticIpAddress"] = toJsonArray(staticIpAddress_);
  jsonObject_["subnetMask"] = toJsonArray(subnetMask_);
  jsonObject_["gatewayIpAddress"] = toJsonArray(gatewayIpAddress_);
  jsonObject_["wifiEncryptionType"] = static_cast<int>(wifiEncryptionType_);
  jsonObject_["wifiSsid"] = wifiSsid_;
  jsonObject_["wifiPassphrase"] = wifiPassphrase_;
  return jsonObject_;
}

std::string NetworkSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

// An absent array or element reads as 0.
void NetworkSettings::loadAddress(const Json::Value& octets, Address& address) {
  for (int index = 0; index < NUMBER_OF_OCTETS; ++index) {
    setOctet(address, octets.get(static_cast<Json::ArrayIndex>(index), 0).asInt(), index);
  }
}

int NetworkSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    setNetworkType(static_cast<NetworkType>(json.get("networkType", 0).asInt()));
    setAddressType(static_cast<AddressType>(json.get("addressType", 0).asInt()));
    loadAddress(json.get("staticIpAddress", Json::Value()), staticIpAddress_);
    loadAddress(json.get("gatewayIpAddress", Json::Value()), gatewayIpAddress_);
    loadAddress(json.get("subnetMask", Json::Value()), subnetMask_);
    setWifiEncryptionType(static_cast<WifiEncryptionType>(json.get("wifiEncryptionType", 0).asInt()));
    setWifiSsid(json.get("wifiSsid", "").asString());
    setWifiPassphrase(json.get("wifiPassphrase", "").asString());
  } catch (const Json::Exception& error) {
    SettingsJson::reportLoadError(error, "int NetworkSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

int NetworkSettings::loadDefaults() {
  auto hold = lock_.hold();
  setNetworkType(ETHERNET);
  setAddressType(DHCP);
  staticIpAddress_ = {192, 168, 1, 100};
  subnetMask_ = {255, 255, 255, 0};
  gatewayIpAddress_ = {192, 168, 1, 1};
  setWifiEncryptionType(WPA);
  setWifiSsid("");
  setWifiPassphrase("");
  return 0;
}

namespace {

// Four integer octets 0..255.
bool isAddress(const Json::Value& octets) {
  if (!octets.isArray() || octets.size() != NetworkSettings::NUMBER_OF_OCTETS) return false;
  for (const Json::Value& octet : octets) {
    if (!octet.isIntegral() || octet.asLargestInt() < 0 || octet.asLargestInt() > 255) return false;
  }
  return true;
}

// Text that goes between double quotes in the wireless configuration file.
bool isQuotableText(const Json::Value& text) {
  if (!text.isString()) return false;
  for (unsigned char c : text.asString()) {
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  }
  return true;
}

bool isEnumeration(const Json::Value& value, int last) {
  return value.isIntegral() && value.asLargestInt() >= 0 && value.asLargestInt() <= last;
}

}  // namespace

std::string NetworkSettings::validate(const Json::Value& networkDocument) {
  if (!networkDocument.isObject()) return "network settings must be an object";
  const struct {
    const char* name;
    int last;
  } enumerations[] = {{"networkType", WIFI}, {"addressType", STATIC}, {"wifiEncryptionType", WPA}};
  for (const auto& enumeration : enumerations) {
    if (networkDocument.isMember(enumeration.name) &&
        !isEnumeration(networkDocument[enumeration.name], enumeration.last)) {
      return std::string(enumeration.name) + " must be an integer from 0 to " + std::to_string(enumeration.last);
    }
  }
  for (const char* name : {"staticIpAddress", "gatewayIpAddress", "subnetMask"}) {
    if (networkDocument.isMember(name) && !isAddress(networkDocument[name])) {
      return std::string(name) + " must be four octets from 0 to 255";
    }
  }
  for (const char* name : {"wifiSsid", "wifiPassphrase"}) {
    if (networkDocument.isMember(name) && !isQuotableText(networkDocument[name])) {
      return std::string(name) + " must be text without control characters or double quotes";
    }
  }
  return "";
}
