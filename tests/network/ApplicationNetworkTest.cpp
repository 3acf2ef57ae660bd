#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/SystemActions.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/network/Network.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"

namespace {

// The application builds the network with the factory type and applies the
// type of the settings file at start-up.
TEST(ApplicationNetwork, StartUpAppliesTheStoredNetworkType) {
  BoardSandbox sandbox;
  writeWholeFile(sandbox.file("/etc/zephyrix/zephyrix.conf"), R"({"networkSettings":{"networkType":2,"wifiSsid":"barn","wifiPassphrase":"hay bales"}})");
  // The application object is never destroyed; held here it stays reachable.
  static Zephyrix* built = nullptr;
  testing::internal::CaptureStdout();
  built = new Zephyrix();
  Network* network = built->getNetwork();
  ASSERT_NE(nullptr, network);
  EXPECT_EQ(network->getEthernetNetworkInterface(), network->getPrimaryNetworkInterface());

  built->restoreState();
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      std::string::npos,
      console.find("network_->setPrimaryNetworkInterface(getSettings()->getNetworkSettings()->getNetworkType());"));
  EXPECT_EQ(network->getWlanNetworkInterface(), network->getPrimaryNetworkInterface());
  EXPECT_EQ(SimBoard::ETH0_MAC_ADDRESS, network->getEthernetNetworkInterface()->getMacAddress());
  // The server probe asks the application's monitoring host.
  EXPECT_EQ(built->getMonitoringUrl(), network->getReachabilityProbe().getServerUrl());
}

// The network settings route's handler: a refused document changes nothing;
// files that cannot be written stop the restart.
TEST(ApplicationNetwork, SettingsHandlerRefusesBeforeWritingAndNeverRestartsWithoutFiles) {
  BoardSandbox sandbox;
  SimSystemActions actions;
  BlackLib::setSystemActions(&actions);
  static Zephyrix* built = nullptr;
  testing::internal::CaptureStdout();
  built = new Zephyrix();
  NetworkSettings* stored = built->getSettings()->getNetworkSettings();
  Json::Value before = stored->getJsonObject();

  Json::Value refused;
  refused["networkType"] = 2;
  refused["wifiSsid"] = "home\"\nnetwork={";
  EXPECT_THROW(built->getFacade()->saveNetworkSettingsHandler(refused), std::invalid_argument);
  EXPECT_EQ(before, stored->getJsonObject());
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("/etc/zephyrix/zephyrix.conf")));

  std::filesystem::remove_all(sandbox.file("/etc/wpa_supplicant"));
  Json::Value good;
  good["networkType"] = 2;
  good["wifiEncryptionType"] = 0;
  good["wifiSsid"] = "barn";
  EXPECT_THROW(built->getFacade()->saveNetworkSettingsHandler(good), std::runtime_error);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(sandbox.file(Network::INTERFACES_FILE)));
  EXPECT_EQ(0, actions.getRebootCount());
  BlackLib::setSystemActions(nullptr);
}

}  // namespace
