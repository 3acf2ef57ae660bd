/*
 * Holds the addressing and Wi-Fi settings behind a shared SettingsLock. validate checks a whole
 * "networkSettings" document in a fixed order and reports the first broken rule; the SSID and
 * passphrase rules are added only when the network type is Wi-Fi. loadFromDisplayCsv merges the
 * form into the current settings and runs validate on the result before anything is set. Addresses
 * are kept as four ints and are turned into JSON arrays, dotted text or single octets on request.
 * Loading reads each key with a fallback of 0 or empty text and reports conversion errors as -1.
 */
#include "src/settings/NetworkSettings.h"

#include <cctype>
#include <cstdint>
#include <iostream>

#include "src/settings/SettingsJson.h"

NetworkSettings::NetworkSettings(const SettingsLock& lock) : lock_(lock) {}

namespace {

const unsigned MAXIMUM_SSID_BYTES = 32;

// An empty text counts as hex digits; checkPassphrase tests the length before relying on this.
bool isHexDigits(const std::string& text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isPrintableAscii(const std::string& text) {
  for (char c : text) {
    // Bytes of 0x80 and up fail whether char is signed (negative) or not (above 0x7e), so only
    // printable ASCII passes.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Bytes that would break a double-quoted value of the supplicant file or
// start a line of their own there. UTF-8 bytes of an SSID pass.
bool isSafeForSupplicantFile(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The control test uses the unsigned byte, so high UTF-8 bytes pass.
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// An integer enumeration from 0 to its largest value; absent reads as 0.
std::string checkEnumeration(const Json::Value& document, const char* key, int largest, const char* meaning) {
  const Json::Value& value = document[key];
  if (value.isNull()) return "";
  // An absent key loads as 0, which is within every range checked here.
  if (!SettingsJson::isWholeNumberIn(value, 0, largest)) {
    return std::string(key) + " must be " + meaning;
  }
  return "";
}

// Four integer octets from 0 to 255; absent reads as 0.0.0.0. The value of a
// good address goes to *bits.
std::string checkAddress(const Json::Value& document, const char* key, std::uint32_t* bits) {
  const Json::Value& octets = document[key];
  *bits = 0;
  if (octets.isNull()) return "";
  std::string rule = std::string(key) + " must be four octets from 0 to 255";
  if (!octets.isArray() || octets.size() != 4) return rule;
  for (Json::ArrayIndex index = 0; index < 4; ++index) {
    const Json::Value& octet = octets[index];
    // Each good octet is shifted in from the right, so 192, 168, 1, 100 builds 0xc0a80164.
    if (!SettingsJson::isWholeNumberIn(octet, 0, 255)) return rule;
    *bits = (*bits << 8) | static_cast<std::uint32_t>(octet.asInt64());
  }
  return "";
}

std::string checkText(const Json::Value& document, const char* key, std::string* text) {
  const Json::Value& value = document[key];
  text->clear();
  if (value.isNull()) return "";
  if (!value.isString()) return std::string(key) + " must be text";
  *text = value.asString();
  // Used for both the SSID and the passphrase, which are written as double-quoted values.
  if (!isSafeForSupplicantFile(*text)) {
    return std::string(key) + " must not contain control characters, double quotes or backslashes";
  }
  return "";
}

std::string checkPassphrase(const std::string& passphrase, int encryption) {
  std::size_t length = passphrase.size();
  if (encryption == NetworkSettings::WPA) {
    // WPA takes 8 to 63 printable ASCII characters, or exactly 64 hex digits; 63 hex digits still
    // pass as ASCII text.
    bool ascii = length >= 8 && length <= 63 && isPrintableAscii(passphrase);
    bool hex = length == 64 && isHexDigits(passphrase);
    if (!ascii && !hex) return "wifiPassphrase must be 8 to 63 printable ASCII characters or 64 hex digits for WPA";
  } else if (encryption == NetworkSettings::WEP) {
    // WEP lengths are fixed: 5 or 13 ASCII characters, or 10 or 26 hex digits.
    bool ascii = (length == 5 || length == 13) && isPrintableAscii(passphrase);
    bool hex = (length == 10 || length == 26) && isHexDigits(passphrase);
    if (!ascii && !hex) return "wifiPassphrase must be 5 or 13 characters or 10 or 26 hex digits for WEP";
  }
  // Open networks put no rule on the passphrase.
  return "";
}

}  // namespace

std::string NetworkSettings::validate(const Json::Value& networkDocument) {
  if (!networkDocument.isObject()) return "networkSettings must be an object";
  // WIFI, STATIC and WPA are the largest values of their enums, so they serve as the upper bounds.
  std::string reason = checkEnumeration(networkDocument, "networkType", WIFI, "0 (none), 1 (Ethernet) or 2 (Wi-Fi)");
  if (reason.empty()) reason = checkEnumeration(networkDocument, "addressType", STATIC, "0 (DHCP) or 1 (static)");
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  if (reason.empty()) reason = checkAddress(networkDocument, "staticIpAddress", &address);
  // The static and gateway addresses are checked for form only; the mask alone goes on to a
  // further test.
  if (reason.empty()) reason = checkAddress(networkDocument, "gatewayIpAddress", &address);
  if (reason.empty()) reason = checkAddress(networkDocument, "subnetMask", &mask);
  // Ones from the top, then zeros: the inverted mask plus one is a power of two.
  std::uint32_t hostPart = ~mask;
  if (reason.empty() && (hostPart & (hostPart + 1)) != 0) {
    reason = "subnetMask must be contiguous (ones, then zeros, like 255.255.255.0)";
  }
  if (reason.empty()) {
    reason = checkEnumeration(networkDocument, "wifiEncryptionType", WPA, "0 (open), 1 (WEP) or 2 (WPA)");
  }
  std::string ssid;
  std::string passphrase;
  if (reason.empty()) reason = checkText(networkDocument, "wifiSsid", &ssid);
  // An empty SSID passes here and is refused only below, for Wi-Fi.
  if (reason.empty() && ssid.size() > MAXIMUM_SSID_BYTES) reason = "wifiSsid must be 1 to 32 bytes";
  if (reason.empty()) reason = checkText(networkDocument, "wifiPassphrase", &passphrase);
  // networkType has already passed its range check by now, and the remaining rules apply only when
  // it is Wi-Fi.
  if (!reason.empty() || networkDocument.get("networkType", 0).asInt() != WIFI) return reason;

  // The board joins a wireless network with these at the next boot.
  if (ssid.empty()) return "wifiSsid must be 1 to 32 bytes";
  // An absent wifiEncryptionType counts as 0 (open) here, as it does in the load.
  return checkPassphrase(passphrase, networkDocument.get("wifiEncryptionType", 0).asInt());
}

int NetworkSettings::loadFromDisplayCsv(const std::string& csv) {
  // The text is split at the first comma: "home,pa,ss" gives the SSID "home" and the passphrase
  // "pa,ss".
  std::size_t comma = csv.find(',');
  if (comma == std::string::npos) {
    std::cerr << "network form without a comma: " << csv << std::endl;
    return -1;
  }
  // Held from reading the current settings to the two writes, so the checked document and what is
  // applied stay in step.
  auto hold = lock_.hold();
  // The current settings fill the rest of the document, so the Wi-Fi rules apply only if
  // networkType is already Wi-Fi.
  Json::Value candidate = getJsonObject();
  candidate["wifiSsid"] = csv.substr(0, comma);
  candidate["wifiPassphrase"] = csv.substr(comma + 1);
  std::string reason = validate(candidate);
  if (!reason.empty()) {
    std::cerr << "network form refused: " << reason << std::endl;
    return -1;
  }
  // Both setters run only after validate has passed, so a refused form changes nothing.
  setWifiSsid(candidate["wifiSsid"].asString());
  setWifiPassphrase(candidate["wifiPassphrase"].asString());
  return 0;
}

int NetworkSettings::getOctet(const Address& address, int index) const {
  auto hold = lock_.hold();
  // at() throws std::out_of_range for an index outside 0..3; a negative index converts to a huge
  // size_t and throws too.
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
    // A non-number element makes asInt throw, and loadFromJsonObject catches that.
    setOctet(address, octets.get(static_cast<Json::ArrayIndex>(index), 0).asInt(), index);
  }
}

int NetworkSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // The load keeps whatever int the file holds; the range rules are applied only in validate.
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
  // These are the same values as the member initialisers, so loadDefaults and a freshly made
  // object agree.
  staticIpAddress_ = {192, 168, 1, 100};
  subnetMask_ = {255, 255, 255, 0};
  gatewayIpAddress_ = {192, 168, 1, 1};
  setWifiEncryptionType(WPA);
  setWifiSsid("");
  setWifiPassphrase("");
  return 0;
}
