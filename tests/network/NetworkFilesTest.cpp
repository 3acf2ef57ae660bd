/*
 * Checks the interfaces and wpa_supplicant files that Network::writeSystemFiles writes into a
 * board sandbox. Each case loads a settings document, makes its network type the primary interface
 * and writes both files. It then compares them byte for byte with HEAD plus the case's interfaces
 * text and with its supplicant text, and checks that no temporary file is left in either
 * directory. Two more tests seed old files and expect a non-empty message with the old content
 * kept, whether the stored values would break the files or a directory is missing.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/network/Network.h"
#include "src/settings/NetworkSettings.h"
#include "support/BoardSandbox.h"
#include "support/Sandbox.h"

namespace {

// The fixed loopback and usb0 block that begins every expected interfaces file; each case's
// interfaces text is compared after it.
const char* const HEAD =
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "iface usb0 inet static\n"
    "\taddress 192.168.7.2\n"
    "\tnetmask 255.255.255.252\n"
    "\tnetwork 192.168.7.0\n"
    "\tgateway 192.168.7.1\n"
    "\n";

// A parse error is not reported here; the test relies on loadFromJsonObject's return value
// instead.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// The name field becomes the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P, so
// it must be unique and a valid test name.
struct FilesCase {
  const char* name;
  const char* settings;
  const char* interfaces;  // after HEAD
  const char* supplicant;
};

const FilesCase FILES_CASES[] = {
    {"WifiStaticWpa",
     R"({"networkType":2,"addressType":1,"staticIpAddress":[10,0,0,5],"gatewayIpAddress":[10,0,0,1],
         "subnetMask":[255,0,0,0],"wifiEncryptionType":2,"wifiSsid":"Solar House","wifiPassphrase":"correct horse"})",
     "allow-hotplug eth0\n"
     "iface eth0 inet dhcp\n"
     "\n"
     "\n"
     "allow-hotplug wlan0\n"
     "iface wlan0 inet static\n"
     "\taddress 10.0.0.5\n"
     "\tgateway 10.0.0.1\n"
     "\tnetmask 255.0.0.0\n"
     "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n"
     "\n"
     "\n",
     "ctrl_interface=/var/run/wpa_supplicant\n"
     "network={\n"
     "\tssid=\"Solar House\"\n"
     "\tkey_mgmt=WPA-PSK\n"
     "\tpsk=\"correct horse\"\n"
     "}\n"},
    {"EthernetDhcpOpen",
     R"({"networkType":1,"addressType":0,"wifiEncryptionType":0,"wifiSsid":"cafe","wifiPassphrase":""})",
     "allow-hotplug eth0\n"
     "iface eth0 inet dhcp\n"
     "\n"
     "\n"
     "allow-hotplug wlan0\n"
     "iface wlan0 inet dhcp\n"
     "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n"
     "\n"
     "\n",
     "ctrl_interface=/var/run/wpa_supplicant\n"
     "network={\n"
     "\tssid=\"cafe\"\n"
     "\tkey_mgmt= NONE\n"
     "}\n"},
    {"EthernetStaticWep",
     R"({"networkType":1,"addressType":1,"staticIpAddress":[192,168,4,20],"gatewayIpAddress":[192,168,4,1],
         "subnetMask":[255,255,252,0],"wifiEncryptionType":1,"wifiSsid":"barn","wifiPassphrase":"abcde"})",
     "allow-hotplug eth0\n"
     "iface eth0 inet static\n"
     "\taddress 192.168.4.20\n"
     "\tgateway 192.168.4.1\n"
     "\tnetmask 255.255.252.0\n"
     "\n"
     "\n"
     "allow-hotplug wlan0\n"
     "iface wlan0 inet dhcp\n"
     "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n"
     "\n"
     "\n",
     "ctrl_interface=/var/run/wpa_supplicant\n"
     "network={\n"
     "\tssid=\"barn\"\n"
     "\tkey_mgmt= NONE\n"
     "\twep_key0=\"abcde\"\n"
     "}\n"},
    // No network: the wired interface is primary, and the supplicant file is
    // written all the same. A raw 64-digit WPA key goes unquoted.
    {"NoneDhcpWpaHexKey",
     R"({"networkType":0,"addressType":0,"wifiEncryptionType":2,"wifiSsid":"x",
         "wifiPassphrase":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF"})",
     "allow-hotplug eth0\n"
     "iface eth0 inet dhcp\n"
     "\n"
     "\n"
     "allow-hotplug wlan0\n"
     "iface wlan0 inet dhcp\n"
     "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n"
     "\n"
     "\n",
     "ctrl_interface=/var/run/wpa_supplicant\n"
     "network={\n"
     "\tssid=\"x\"\n"
     "\tkey_mgmt=WPA-PSK\n"
     "\tpsk=0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF\n"
     "}\n"},
    {"WifiDhcpWepHexKey",
     R"({"networkType":2,"addressType":0,"wifiEncryptionType":1,"wifiSsid":"shed",
         "wifiPassphrase":"0a1b2c3d4e"})",
     "allow-hotplug eth0\n"
     "iface eth0 inet dhcp\n"
     "\n"
     "\n"
     "allow-hotplug wlan0\n"
     "iface wlan0 inet dhcp\n"
     "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n"
     "\n"
     "\n",
     "ctrl_interface=/var/run/wpa_supplicant\n"
     "network={\n"
     "\tssid=\"shed\"\n"
     "\tkey_mgmt= NONE\n"
     "\twep_key0=0a1b2c3d4e\n"
     "}\n"},
};

class NetworkFilesTest : public ::testing::Test {
 protected:
  // Loads the document and applies its network type, as the network
  // settings route does before writing.
  Network& networkFor(const std::string& document) {
    // A non-zero load is recorded as a failure but the test goes on, so the later comparisons
    // still show what was written.
    EXPECT_EQ(0, settings_.loadFromJsonObject(parse(document)));
    network_.setPrimaryNetworkInterface(settings_.getNetworkType());
    return network_;
  }

  // Lists bare file names in the sandbox copy of an absolute board path.
  std::vector<std::string> filesIn(const std::string& absoluteDirectory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.file(absoluteDirectory))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  BoardSandbox sandbox_;
  NetworkSettings settings_;
  // Declared after settings_, so the pointer refers to an already constructed object; the wired
  // interface starts as the primary one.
  Network network_{NetworkSettings::ETHERNET, &settings_};
};

// Combines the fixture with a FilesCase parameter, so each entry of FILES_CASES runs as a test of
// its own.
class NetworkFilesCaseTest : public NetworkFilesTest, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(NetworkFilesCaseTest, FilesByteForByte) {
  const FilesCase& files = GetParam();
  Network& network = networkFor(files.settings);
  // An empty string means success; ASSERT stops the case before it reads files that may not exist.
  ASSERT_EQ("", network.writeSystemFiles());
  EXPECT_EQ(std::string(HEAD) + files.interfaces, readWholeFile(sandbox_.file(Network::INTERFACES_FILE)));
  EXPECT_EQ(files.supplicant, readWholeFile(sandbox_.file(Network::SUPPLICANT_FILE)));
  // Replaced through a temporary beside each file; none is left behind.
  EXPECT_EQ(std::vector<std::string>{"interfaces"}, filesIn("/etc/network"));
  EXPECT_EQ(std::vector<std::string>{"wpa_supplicant.conf"}, filesIn("/etc/wpa_supplicant"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkFilesCaseTest, ::testing::ValuesIn(FILES_CASES),
                         [](const ::testing::TestParamInfo<FilesCase>& info) { return info.param.name; });

// A settings file edited by hand loads whatever it holds; the files are not
// written from values that would break them, and the old ones stay.
TEST_F(NetworkFilesTest, StoredValuesThatWouldBreakTheFilesAreNotWritten) {
  writeWholeFile(sandbox_.file(Network::INTERFACES_FILE), "old interfaces\n");
  writeWholeFile(sandbox_.file(Network::SUPPLICANT_FILE), "old supplicant\n");
  const char* const BROKEN[] = {
      R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"x\"\n}\nnetwork={\n\tssid=\"evil"})",
      R"({"networkType":1,"addressType":1,"staticIpAddress":[10,0,0,300]})",
      R"({"networkType":1,"subnetMask":[255,0,255,0]})",
      R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"home","wifiPassphrase":"short"})",
  };
  for (const char* document : BROKEN) {
    Network& network = networkFor(document);
    // One pair of old files serves all four documents, and each expectation names its document, so
    // a write that slipped through shows against the document that caused it.
    EXPECT_NE("", network.writeSystemFiles()) << document;
    EXPECT_EQ("old interfaces\n", readWholeFile(sandbox_.file(Network::INTERFACES_FILE))) << document;
    EXPECT_EQ("old supplicant\n", readWholeFile(sandbox_.file(Network::SUPPLICANT_FILE))) << document;
  }
}

// A directory that cannot take the file: the failure is reported, and the
// other file is not replaced either.
TEST_F(NetworkFilesTest, AFileThatCannotBeWrittenIsReportedAndNeitherIsReplaced) {
  writeWholeFile(sandbox_.file(Network::INTERFACES_FILE), "old interfaces\n");
  // Removing the supplicant's directory makes that write fail; the interfaces file must then keep
  // its old text too, with no temporary left beside it.
  std::filesystem::remove_all(sandbox_.file("/etc/wpa_supplicant"));
  Network& network = networkFor(R"({"networkType":1})");
  EXPECT_NE("", network.writeSystemFiles());
  EXPECT_EQ("old interfaces\n", readWholeFile(sandbox_.file(Network::INTERFACES_FILE)));
  EXPECT_EQ(std::vector<std::string>{"interfaces"}, filesIn("/etc/network"));
}

}  // namespace
