#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LocalHttpServer.h"
#include "src/network/Network.h"
#include "src/network/NetworkInterface.h"
#include "src/network/WirelessExtensions.h"
#include "src/settings/NetworkSettings.h"
#include "support/BoardSandbox.h"
#include "support/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class NetworkStatusTest : public ::testing::Test {
 protected:
  NetworkStatusTest() {
    // Both probes at a closed port: they fail at once.
    network_.getReachabilityProbe().setInternetUrl(LocalHttpServer::closedPortUrl());
    std::string closed = LocalHttpServer::closedPortUrl();
    network_.getReachabilityProbe().setServerUrlSource([closed] { return closed; });
  }

  BoardSandbox sandbox_;
  NetworkSettings settings_;
  Network network_{NetworkSettings::ETHERNET, &settings_};
};

const char* const INTERFACE_KEYS[] = {"connectedLan", "connectedInternet", "connectedServer", "macAddress",
                                      "ipAddress"};
const char* const WIRELESS_KEYS[] = {"ssid", "rssi", "scanList"};

TEST_F(NetworkStatusTest, WiredPrimaryReportShape) {
  sandbox_.board().setInterfaceAddress("eth0", "192.168.1.50");
  Json::Value report = network_.getJsonObject();

  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, report["macAddress"].asString());
  const Json::Value& primary = report["primary"];
  for (const char* key : INTERFACE_KEYS) EXPECT_TRUE(primary.isMember(key)) << key;
  for (const char* key : WIRELESS_KEYS) EXPECT_FALSE(primary.isMember(key)) << key;
  EXPECT_EQ("192.168.1.50", primary["ipAddress"].asString());
  EXPECT_TRUE(primary["connectedLan"].asBool());
  EXPECT_FALSE(primary["connectedInternet"].asBool());
  EXPECT_FALSE(primary["connectedServer"].asBool());
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, primary["macAddress"].asString());
  // The interface's own report (with probes of its own) says the same.
  EXPECT_EQ(primary, network_.getEthernetNetworkInterface()->getJsonObject());

  // The wireless interface has no address here: not connected.
  const Json::Value& wireless = report["wlan0"];
  for (const char* key : WIRELESS_KEYS) EXPECT_TRUE(wireless.isMember(key)) << key;
  EXPECT_EQ(SimBoard::WLAN0_MAC_ADDRESS, wireless["macAddress"].asString());
  EXPECT_EQ("0.0.0.0", wireless["ipAddress"].asString());
  EXPECT_FALSE(wireless["connectedLan"].asBool());
  EXPECT_TRUE(wireless["rssi"].isInt());
  EXPECT_TRUE(wireless["scanList"].isArray());
}

TEST_F(NetworkStatusTest, WirelessPrimaryReportShape) {
  sandbox_.board().setInterfaceAddress("wlan0", "10.1.2.3");
  network_.setPrimaryNetworkInterface(NetworkSettings::WIFI);
  EXPECT_EQ(network_.getWlanNetworkInterface(), network_.getPrimaryNetworkInterface());
  EXPECT_TRUE(network_.getWlanNetworkInterface()->isPrimaryInterface());
  EXPECT_FALSE(network_.getEthernetNetworkInterface()->isPrimaryInterface());

  Json::Value report = network_.getJsonObject();
  const Json::Value& primary = report["primary"];
  for (const char* key : WIRELESS_KEYS) EXPECT_TRUE(primary.isMember(key)) << key;
  EXPECT_EQ("10.1.2.3", primary["ipAddress"].asString());
  EXPECT_TRUE(primary["connectedLan"].asBool());
  EXPECT_EQ(primary, report["wlan0"]);
  // The wired MAC stays the report's own.
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, report["macAddress"].asString());

  // An unknown type changes nothing; NONE makes the wired one primary.
  network_.setPrimaryNetworkInterface(static_cast<NetworkSettings::NetworkType>(7));
  EXPECT_EQ(network_.getWlanNetworkInterface(), network_.getPrimaryNetworkInterface());
  network_.setPrimaryNetworkInterface(NetworkSettings::NONE);
  EXPECT_EQ(network_.getEthernetNetworkInterface(), network_.getPrimaryNetworkInterface());
}

TEST_F(NetworkStatusTest, AddressAndMacLookups) {
  NetworkInterface* wired = network_.getEthernetNetworkInterface();
  EXPECT_EQ("0.0.0.0", wired->getIpAddress());
  EXPECT_FALSE(wired->isConnectedLan());
  sandbox_.board().setInterfaceAddress("eth0", "172.16.254.9");
  EXPECT_EQ("172.16.254.9", wired->getIpAddress());
  EXPECT_TRUE(wired->isConnectedLan());
  EXPECT_EQ(172, wired->getIpAddress(0));
  EXPECT_EQ(9, wired->getIpAddress(3));
  EXPECT_EQ(0, wired->getIpAddress(4));
  EXPECT_EQ(0, wired->getIpAddress(-1));

  // A MAC file that goes away: the last text read is kept.
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, wired->getMacAddress());
  std::filesystem::remove(sandbox_.file("/sys/class/net/eth0/address"));
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, wired->getMacAddress());
  writeWholeFile(sandbox_.file("/sys/class/net/eth0/address"), "02:00:00:00:00:99\n");
  EXPECT_EQ("02:00:00:00:00:99", wired->getMacAddress());

  // Another kind of interface has no name and no MAC.
  NetworkInterface usb(NetworkInterface::IF_USB);
  EXPECT_EQ("", usb.getInterfaceName());
  EXPECT_EQ("", usb.getMacAddress());
}

// The kernel's wireless extensions on an interface that is not there (as
// "wlan0" on a PC): empty answers, no failure.
TEST(WirelessExtensionsTest, NoAdapterAnswersEmpty) {
  WirelessExtensions kernel;
  EXPECT_EQ("", kernel.getCurrentSsid("zxnone0"));
  EXPECT_EQ(0, kernel.getLinkQuality("zxnone0"));
  EXPECT_TRUE(kernel.scan("zxnone0").empty());
}

TEST_F(NetworkStatusTest, WirelessQueriesOfTheBoard) {
  NetworkInterface* wireless = network_.getWlanNetworkInterface();
  NetworkInterface* wired = network_.getEthernetNetworkInterface();
  // No adapter fitted.
  EXPECT_EQ("", wireless->getCurrentSsid());
  EXPECT_EQ(0, wireless->getRssi());
  EXPECT_TRUE(wireless->getScanList().empty());
  settings_.setWifiPassphrase("pass with blanks");
  EXPECT_EQ(",pass with blanks", network_.getAsDisplayCsv());

  sandbox_.board().getWirelessAdapter().fit("Solar House", 187, {"Solar House", "", "Neighbour"});
  EXPECT_EQ("Solar House", wireless->getCurrentSsid());
  EXPECT_EQ(187, wireless->getRssi());
  EXPECT_EQ((std::vector<std::string>{"Solar House", "", "Neighbour"}), wireless->getScanList());
  // The wired interface has none of them.
  EXPECT_EQ("", wired->getCurrentSsid());
  EXPECT_EQ(0, wired->getRssi());
  // The display's form: the joined SSID, then the stored passphrase.
  EXPECT_EQ("Solar House,pass with blanks", network_.getAsDisplayCsv());
}

// Each report lists the networks of its own scan: none left over from an
// earlier, longer one.
TEST_F(NetworkStatusTest, ScanListIsRebuiltOnEveryReport) {
  network_.setPrimaryNetworkInterface(NetworkSettings::WIFI);
  SimWirelessAdapter& adapter = sandbox_.board().getWirelessAdapter();
  adapter.fit("a", 40, {"a", "b", "c"});
  Json::Value first = network_.getJsonObject();
  EXPECT_EQ(3u, first["wlan0"]["scanList"].size());
  EXPECT_EQ("a", first["primary"]["ssid"].asString());
  EXPECT_EQ(40, first["primary"]["rssi"].asInt());

  adapter.fit("b", 90, {"b"});
  Json::Value second = network_.getJsonObject();
  Json::Value expected(Json::arrayValue);
  expected.append("b");
  EXPECT_EQ(expected, second["wlan0"]["scanList"]);
  EXPECT_EQ(expected, second["primary"]["scanList"]);
  EXPECT_EQ(90, second["primary"]["rssi"].asInt());

  adapter.remove();
  EXPECT_EQ(Json::Value(Json::arrayValue), network_.getJsonObject()["wlan0"]["scanList"]);
}

// The uploader, the display and the web server ask at once (a data race here
// shows under ThreadSanitizer).
TEST_F(NetworkStatusTest, ConcurrentLookupsOfOneInterface) {
  NetworkInterface* wired = network_.getEthernetNetworkInterface();
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([this, wired, caller] {
      for (int i = 0; i < 200; ++i) {
        if (caller == 0) sandbox_.board().setInterfaceAddress("eth0", i % 2 ? "10.0.0.1" : "");
        std::string address = wired->getIpAddress();
        EXPECT_TRUE(address == "10.0.0.1" || address == "0.0.0.0") << address;
        EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, wired->getMacAddress());
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
}

TEST(ReachabilityProbeTest, AnsweringServerAndClosedPort) {
  LocalHttpServer answering(LocalHttpServer::Mode::ANSWERS);
  ReachabilityProbe probe;
  probe.setInternetUrl(answering.url());
  std::string closed = LocalHttpServer::closedPortUrl();
  probe.setServerUrlSource([closed] { return closed; });

  Clock::time_point start = Clock::now();
  ReachabilityProbe::Reachability reached = probe.probeBoth();
  EXPECT_TRUE(reached.internet);
  EXPECT_FALSE(reached.server);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(1, answering.getAcceptedCount());

  // Without a monitoring host the server probe has no target.
  probe.setServerUrlSource(nullptr);
  EXPECT_FALSE(probe.isConnectedServer());
}

// Both targets accept and never answer. Each probe gives up after 5 s; the
// two run at the same time, and callers that ask while a report is being
// made share it: three callers, one report of about 5 s, two connections.
TEST_F(NetworkStatusTest, SlowProbesOneSharedReportOfAboutFiveSeconds) {
  LocalHttpServer silent(LocalHttpServer::Mode::SILENT);
  network_.getReachabilityProbe().setInternetUrl(silent.url());
  std::string url = silent.url();
  network_.getReachabilityProbe().setServerUrlSource([url] { return url; });

  Clock::time_point start = Clock::now();
  std::vector<std::future<Json::Value>> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.push_back(std::async(std::launch::async, [this] { return network_.getJsonObject(); }));
  }
  std::vector<Json::Value> reports;
  for (auto& caller : callers) reports.push_back(caller.get());
  double seconds = secondsSince(start);

  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(2, silent.getAcceptedCount());
  for (const Json::Value& report : reports) {
    EXPECT_EQ(reports.front(), report);
    EXPECT_FALSE(report["primary"]["connectedInternet"].asBool());
    EXPECT_FALSE(report["primary"]["connectedServer"].asBool());
    EXPECT_FALSE(report["wlan0"]["connectedInternet"].asBool());
  }
}

}  // namespace
