#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "sim/SimSystemActions.h"
#include "src/app/FirmwareUpgrade.h"
#include "support/Sandbox.h"
#include "utils/Program.h"

namespace {

// The installer cannot be started (e.g. another install still runs).
class RefusingActions : public SimSystemActions {
 public:
  int startInstaller(const std::string& commandLine) override {
    SimSystemActions::startInstaller(commandLine);
    return 1;
  }
};

class FirmwareUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BlackLib::setSystemRoot(root_.path());
    BlackLib::setSystemActions(&actions_);
    std::filesystem::create_directories(root_.file("var/lib/zephyrix/upload"));
  }
  void TearDown() override {
    BlackLib::setSystemActions(nullptr);
    BlackLib::setSystemRoot("");
  }

  std::string uploaded() const { return root_.file("var/lib/zephyrix/upload/firmware.deb"); }
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  std::string upgradeLog() const { return readWholeFile(root_.file("var/lib/zephyrix/upgrade.log")); }

  // A minimal Debian package, built with dpkg-deb, uploaded as firmware.deb.
  void uploadPackage(const std::string& name, const std::string& architecture, const std::string& version = "9.1") {
    TempDirectory tree;
    ::mkdir(tree.file("DEBIAN").c_str(), 0755);
    writeWholeFile(tree.file("DEBIAN/control"), "Package: " + name + "\nVersion: " + version +
                                                    "\nArchitecture: " + architecture +
                                                    "\nMaintainer: Test <test@example.com>\nDescription: test\n");
    std::string output;
    ASSERT_EQ(0, runProgram({"/usr/bin/dpkg-deb", "--build", "--root-owner-group", tree.path(), uploaded()}, &output))
        << output;
  }

  TempDirectory root_;
  SimSystemActions actions_;
};

std::string otherArchitecture() {
  return std::string(FirmwareUpgrade::ARCHITECTURE) == "armhf" ? "amd64" : "armhf";
}

TEST_F(FirmwareUpgradeTest, RefusesAnythingButThisProductsPackageForThisBoardAndStartsNothing) {
  struct Case {
    const char* upload;  // what firmware.deb is
    std::string reason;  // in the log
  };
  const std::vector<Case> cases = {
      {"nothing", "upgrade refused: no firmware package at /var/lib/zephyrix/upload/firmware.deb"},
      {"text", "upgrade refused: firmware.deb is not a Debian package (dpkg-deb: error:"},
      {"other product", "upgrade refused: firmware.deb is the package \"solar-monitor\", not zephyrix"},
      {"other architecture", "upgrade refused: firmware.deb is built for \"" + otherArchitecture() +
                                 "\", this controller is " + FirmwareUpgrade::ARCHITECTURE},
  };
  for (const Case& attempt : cases) {
    std::remove(uploaded().c_str());
    std::string kind = attempt.upload;
    if (kind == "text") {
      writeWholeFile(uploaded(), "<html>not a package</html>\n");
    } else if (kind == "other product") {
      uploadPackage("solar-monitor", FirmwareUpgrade::ARCHITECTURE);
    } else if (kind == "other architecture") {
      uploadPackage(FirmwareUpgrade::PRODUCT, otherArchitecture());
    }
    EXPECT_EQ(-1, FirmwareUpgrade::start()) << kind;
    EXPECT_NE(std::string::npos, upgradeLog().find(attempt.reason)) << kind << "\n" << upgradeLog();
    // A refused upload is gone: pressing install again cannot start it.
    EXPECT_FALSE(exists(uploaded()));
  }
  EXPECT_TRUE(actions_.getInstallerCommands().empty());
}

TEST_F(FirmwareUpgradeTest, GoodPackageIsInstalledInAUnitOfItsOwnAndTheAttemptLogged) {
  uploadPackage(FirmwareUpgrade::PRODUCT, FirmwareUpgrade::ARCHITECTURE, "5.21");
  std::string checked = readWholeFile(uploaded());
  EXPECT_EQ(0, FirmwareUpgrade::start());
  std::vector<std::string> commands = actions_.getInstallerCommands();
  ASSERT_EQ(1u, commands.size());
  // systemd-run: the install outlives the restart of the controller's
  // service. It installs the file checked, moved out of the upload directory.
  const std::string prefix = "/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet "
                             "/usr/lib/zephyrix/install-firmware /var/lib/zephyrix/firmware-";
  ASSERT_EQ(0u, commands[0].rfind(prefix, 0)) << commands[0];
  std::string pending = commands[0].substr(commands[0].rfind(' ') + 1);
  EXPECT_EQ(checked, readWholeFile(root_.file(pending.substr(1))));
  EXPECT_FALSE(exists(uploaded()));
  EXPECT_NE(std::string::npos, upgradeLog().find("upgrade to zephyrix 5.21 " +
                                                 std::string(FirmwareUpgrade::ARCHITECTURE) + " started: " +
                                                 commands[0]));

  // A second install while the first runs: systemd-run refuses the unit
  // name, the second package is dropped and the first left alone.
  RefusingActions busy;
  BlackLib::setSystemActions(&busy);
  uploadPackage(FirmwareUpgrade::PRODUCT, FirmwareUpgrade::ARCHITECTURE, "5.22");
  EXPECT_EQ(-1, FirmwareUpgrade::start());
  EXPECT_NE(std::string::npos, upgradeLog().find("upgrade to zephyrix 5.22 not started: the installer returned 1"));
  EXPECT_EQ(checked, readWholeFile(root_.file(pending.substr(1))));
  std::string second = busy.getInstallerCommands().at(0);
  EXPECT_NE(commands[0], second);
  EXPECT_FALSE(exists(root_.file(second.substr(second.rfind(' ') + 2))));
}

TEST_F(FirmwareUpgradeTest, OutcomeOfTheLastInstallIsReportedAtTheNextStartOnce) {
  ::mkdir(root_.file("var/lib").c_str(), 0755);
  ::mkdir(root_.file("var/lib/zephyrix").c_str(), 0755);
  writeWholeFile(root_.file("var/lib/zephyrix/upgrade.outcome"), "2026/12/13 03:00:00 version 5.21 installed\n");

  testing::internal::CaptureStdout();
  FirmwareUpgrade::reportLastOutcome();
  FirmwareUpgrade::reportLastOutcome();
  std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ("Last firmware upgrade: 2026/12/13 03:00:00 version 5.21 installed\n", printed);
  EXPECT_NE(std::string::npos, upgradeLog().find("reported at start-up: 2026/12/13 03:00:00 version 5.21 installed"));
}

}  // namespace
