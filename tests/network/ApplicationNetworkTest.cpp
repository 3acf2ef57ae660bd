#include <gtest/gtest.h>

#include <string>

#include "src/app/Zephyrix.h"
#include "src/network/Network.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"

namespace {

// The application builds the network with the factory type and applies the
// type of the settings file at start-up.
TEST(ApplicationNetwork, StartUpAppliesTheStoredNetworkType) {
  BoardSandbox sandbox;
  writeWholeFile(sandbox.file("/etc/zephyrix/zephyrix.conf"), R"({"networkSettings":{"networkType":2}})");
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

}  // namespace
