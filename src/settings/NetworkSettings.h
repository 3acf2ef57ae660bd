#ifndef ZEPHYRIX_NETWORKSETTINGS_H
#define ZEPHYRIX_NETWORKSETTINGS_H

#include <json/json.h>

#include <array>
#include <string>

#include "src/settings/SettingsLock.h"

// "networkSettings": the addressing the network manager applies to the
// system. Addresses are four plain integer octets, most significant first.
class NetworkSettings {
 public:
  static const int NUMBER_OF_OCTETS = 4;

  enum NetworkType : int { NONE = 0, ETHERNET = 1, WIFI = 2 };
  enum AddressType : int { DHCP = 0, STATIC = 1 };
  enum WifiEncryptionType : int { OPEN = 0, WEP = 1, WPA = 2 };

  explicit NetworkSettings(const SettingsLock& lock = SettingsLock());
  NetworkSettings(const NetworkSettings&) = delete;
  NetworkSettings& operator=(const NetworkSettings&) = delete;

  NetworkType getNetworkType() const { return lock_.read(networkType_); }
  void setNetworkType(NetworkType value) { lock_.write(networkType_, value); }
  AddressType getAddressType() const { return lock_.read(addressType_); }
  void setAddressType(AddressType value) { lock_.write(addressType_, value); }
  WifiEncryptionType getWifiEncryptionType() const { return lock_.read(wifiEncryptionType_); }
  void setWifiEncryptionType(WifiEncryptionType value) { lock_.write(wifiEncryptionType_, value); }
  // Copies: the web thread may replace them meanwhile.
  std::string getWifiSsid() const { return lock_.read(wifiSsid_); }
  void setWifiSsid(const std::string& value) { lock_.write(wifiSsid_, value); }
  std::string getWifiPassphrase() const { return lock_.read(wifiPassphrase_); }
  void setWifiPassphrase(const std::string& value) { lock_.write(wifiPassphrase_, value); }

  // One octet (index 0..3; std::out_of_range otherwise), or the dotted text
  // "192.168.1.100". Setters take the value first, then the index.
  int getStaticIpAddress(int index) const;
  std::string getStaticIpAddress() const;
  void setStaticIpAddress(int value, int index);
  int getSubnetMask(int index) const;
  std::string getSubnetMask() const;
  void setSubnetMask(int value, int index);
  int getGatewayIpAddress(int index) const;
  std::string getGatewayIpAddress() const;
  void setGatewayIpAddress(int value, int index);

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

  // Checks a "networkSettings" document before anything of it is applied or
  // written: "" when it may be used, else one line naming the field and the
  // rule it breaks. An absent key counts as the value the load gives it.
  // Addresses: four integer octets 0..255, the mask contiguous. Enumerations
  // within their values. SSID and passphrase: text without control
  // characters, double quotes or backslashes (they would end up as lines of
  // their own in the supplicant file), the SSID at most 32 bytes. For Wi-Fi
  // also: an SSID of at least one byte; WPA: 8..63 printable ASCII
  // characters or 64 hex digits; WEP: 5 or 13 printable ASCII characters or
  // 10 or 26 hex digits.
  static std::string validate(const Json::Value& networkDocument);

  // The display's network form: "SSID,passphrase" (split at the first comma,
  // so the passphrase may hold commas, the SSID not). Checked whole with
  // validate() against the current settings before either is applied; 0, or
  // -1 with nothing changed.
  int loadFromDisplayCsv(const std::string& csv);

 private:
  using Address = std::array<int, NUMBER_OF_OCTETS>;

  int getOctet(const Address& address, int index) const;
  void setOctet(Address& address, int value, int index);
  std::string getDottedText(const Address& address) const;
  static Json::Value toJsonArray(const Address& address);
  void loadAddress(const Json::Value& octets, Address& address);

  Json::Value jsonObject_;
  NetworkType networkType_ = ETHERNET;
  AddressType addressType_ = DHCP;
  Address staticIpAddress_{192, 168, 1, 100};
  Address subnetMask_{255, 255, 255, 0};
  Address gatewayIpAddress_{192, 168, 1, 1};
  WifiEncryptionType wifiEncryptionType_ = WPA;
  std::string wifiSsid_;
  std::string wifiPassphrase_;
  SettingsLock lock_;
};

#endif
