/*
 * Exercises the firmware upgrade and roll-back path against a temporary system root and simulated
 * system actions, using real tools: gpg makes keys, dpkg-deb builds packages and debsigs signs
 * them. The package's own debsig policy template is installed under the root for the release key
 * only. Each test places packages in the upload or kept directory, calls FirmwareUpgrade::start,
 * and checks the return code, the upgrade log, the recorded installer commands, the files left
 * behind and the last-upgrade record. SetUp must point BlackLib at the root and the simulated
 * actions before any upgrade call, and TearDown undoes both. The two signing keys are made once
 * and shared by every test in the suite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "sim/SimSystemActions.h"
#include "src/app/FirmwareUpgrade.h"
#include "src/app/Zephyrix.h"
#include "support/Sandbox.h"
#include "utils/Program.h"

namespace {

// The installer cannot be started (e.g. another install still runs).
class RefusingActions : public SimSystemActions {
 public:
  int startInstaller(const std::string& commandLine) override {
    // The base call still records the command line, so the test can read which pending file was
    // named; only the result is replaced by 1.
    SimSystemActions::startInstaller(commandLine);
    return 1;
  }
};

// A throw-away signing key in a GnuPG home of its own, made for this run.
class SigningKey {
 public:
  explicit SigningKey(const std::string& name) {
    std::string output;
    // GNUPGHOME confines gpg to this object's temporary home. The empty passphrase with loopback
    // pinentry lets key generation run without a prompt.
    int status = runProgram({"/usr/bin/env", "GNUPGHOME=" + home_.path(), "/usr/bin/gpg", "--batch", "--quiet",
                             "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                             name + " <test@zephyrix.example>", "ed25519", "sign", "never"},
                            &output);
    // Key generation failing makes the whole fixture unusable, so gpg's output is thrown rather
    // than asserted.
    if (status != 0) throw std::runtime_error("gpg: " + output);
    runProgram({"/usr/bin/env", "GNUPGHOME=" + home_.path(), "/usr/bin/gpg", "--batch", "--with-colons",
                "--list-secret-keys"},
               &output);
    std::size_t line = output.find("sec:");
    // sec:u:255:22:<key id>:...
    std::size_t field = line;
    // Skips four colons from the start of the first "sec:" line to reach the key id field. In
    // "sec:u:255:22:ID:..." the colons after sec, u, 255 and 22 are passed, leaving field on the
    // colon just before ID.
    for (int i = 0; i < 4 && field != std::string::npos; ++i) field = output.find(':', field + 1);
    if (field == std::string::npos) throw std::runtime_error("no key listed: " + output);
    // Takes the text from after that colon up to the next colon, which is the bare key id used for
    // signing, exporting and directory names.
    id_ = output.substr(field + 1, output.find(':', field + 1) - field - 1);
  }

  ~SigningKey() {
    std::string ignored;
    // Stops the GnuPG daemons started for this home, so none keep running against a directory that
    // is about to be removed; a failure here is ignored.
    runProgram({"/usr/bin/env", "GNUPGHOME=" + home_.path(), "/usr/bin/gpgconf", "--kill", "all"}, &ignored);
  }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;


  // debsigs embeds an "origin" signature made with this key into the package file in place.
  // Because ASSERT_EQ only returns from this helper, callers continue after a failed signing, and
  // the failure is still reported.
  void sign(const std::string& package) const {
    std::string output;
    ASSERT_EQ(0, runProgram({"/usr/bin/env", "GNUPGHOME=" + home_.path(), "/usr/bin/debsigs", "--sign=origin", "-k",
                             id_, package},
                            &output))
        << output;
  }

  // What our package installs for the signature check: the public key and
  // its policy (the package's own template), under root.
  void trustUnder(const std::string& root) const {
    // Both directories are named after the key id. The public keyring and the policy go where
    // debsig-verify looks for them, relative to the given root.
    std::string keyrings = root + "/usr/share/debsig/keyrings/" + id_;
    std::string policies = root + "/etc/debsig/policies/" + id_;
    std::filesystem::create_directories(keyrings);
    std::filesystem::create_directories(policies);
    std::string output;
    ASSERT_EQ(0, runProgram({"/usr/bin/env", "GNUPGHOME=" + home_.path(), "/usr/bin/gpg", "--batch", "--output",
                             keyrings + "/zephyrix.gpg", "--export", id_},
                            &output))
        << output;
    // The policy comes from the packaging template in the source tree, so the test checks the
    // policy that ships rather than a copy.
    std::string policy = readWholeFile(std::string(ZEPHYRIX_SOURCE_DIR) + "/packaging/debsig-policy.pol.in");
    const std::string marker = "@ZX_RELEASE_KEY_ID@";
    // Every occurrence of the marker is replaced with the real key id, searching again from the
    // start after each replacement.
    for (std::size_t at = policy.find(marker); at != std::string::npos; at = policy.find(marker)) {
      policy.replace(at, marker.size(), id_);
    }
    writeWholeFile(policies + "/zephyrix.pol", policy);
  }

 private:
  // Each key lives in its own temporary GnuPG home, which is removed with the object.
  TempDirectory home_;
  std::string id_;
};

class FirmwareUpgradeTest : public ::testing::Test {
 protected:
  // Both keys are created once for the suite and deleted in TearDownTestSuite. Only release_ is
  // ever trusted under a root, so stranger_ produces validly signed packages that must still be
  // refused.
  static void SetUpTestSuite() {
    release_ = new SigningKey("Zephyrix test release");
    stranger_ = new SigningKey("Somebody else");
  }
  static void TearDownTestSuite() {
    delete release_;
    delete stranger_;
  }

  void SetUp() override {
    // The root and the actions must be installed before creating directories or trusting keys,
    // because the code under test resolves every absolute path through this root.
    BlackLib::setSystemRoot(root_.path());
    BlackLib::setSystemActions(&actions_);
    std::filesystem::create_directories(root_.file("var/lib/zephyrix/upload"));
    release_->trustUnder(root_.path());
  }
  void TearDown() override {
    // Detaches the per-test actions_ and root before the fixture members are destroyed, so
    // BlackLib holds no pointer to them afterwards.
    BlackLib::setSystemActions(nullptr);
    BlackLib::setSystemRoot("");
  }

  std::string uploaded() const { return root_.file("var/lib/zephyrix/upload/firmware.deb"); }
  // access with F_OK tests only that the path exists, not whether it can be read.
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  std::string upgradeLog() const { return readWholeFile(root_.file("var/lib/zephyrix/upgrade.log")); }

  // A minimal Debian package, built with dpkg-deb at path, signed by signer
  // when there is one.
  static void buildPackage(const std::string& path, const std::string& name, const std::string& architecture,
                           const std::string& version, const SigningKey* signer) {
    TempDirectory tree;
    ::mkdir(tree.file("DEBIAN").c_str(), 0755);
    // Only the control fields needed to identify the package, version and architecture are
    // written; the package has no payload.
    writeWholeFile(tree.file("DEBIAN/control"), "Package: " + name + "\nVersion: " + version +
                                                    "\nArchitecture: " + architecture +
                                                    "\nMaintainer: Test <test@example.com>\nDescription: test\n");
    std::string output;
    // --root-owner-group makes the packaged files owned by root whatever user runs the test.
    ASSERT_EQ(0, runProgram({"/usr/bin/dpkg-deb", "--build", "--root-owner-group", tree.path(), path}, &output))
        << output;
    if (signer != nullptr) signer->sign(path);
  }
  void uploadPackage(const std::string& version, const SigningKey* signer, const std::string& name = "zephyrix",
                     const std::string& architecture = FirmwareUpgrade::ARCHITECTURE) {
    buildPackage(uploaded(), name, architecture, version, signer);
  }

  static SigningKey* release_;
  static SigningKey* stranger_;
  TempDirectory root_;
  SimSystemActions actions_;
};

SigningKey* FirmwareUpgradeTest::release_ = nullptr;
SigningKey* FirmwareUpgradeTest::stranger_ = nullptr;

std::string otherArchitecture() {
  // Returns an architecture that always differs from the controller's: amd64 when the controller's
  // is armhf, otherwise armhf.
  return std::string(FirmwareUpgrade::ARCHITECTURE) == "armhf" ? "amd64" : "armhf";
}

TEST_F(FirmwareUpgradeTest, RefusesAnythingButANewerSignedPackageOfThisProductAndStartsNothing) {
  struct Case {
    const char* upload;  // what firmware.deb is
    std::string reason;  // in the log and the last upgrade's outcome
  };
  const std::string badSignature = "upgrade refused: the signature check failed (debsig: ";
  const std::vector<Case> cases = {
      {"nothing", "upgrade refused: no firmware package at /var/lib/zephyrix/upload/firmware.deb"},
      {"text", badSignature},
      {"unsigned", badSignature},
      {"foreign key", badSignature},
      {"truncated", badSignature},
      {"other product", "upgrade refused: firmware.deb is the package \"solar-monitor\", not zephyrix"},
      {"other architecture", "upgrade refused: firmware.deb is built for \"" + otherArchitecture() +
                                 "\", this controller is " + FirmwareUpgrade::ARCHITECTURE},
      {"running version", std::string("upgrade refused: version ") + Zephyrix::VERSION +
                              " is not newer than the running " + Zephyrix::VERSION},
      {"older", std::string("upgrade refused: version 5.3 is not newer than the running ") + Zephyrix::VERSION},
  };
  for (const Case& attempt : cases) {
    // Clears the previous case's upload, so each case starts from an empty upload directory;
    // removing a missing file just fails quietly.
    std::remove(uploaded().c_str());
    std::string kind = attempt.upload;
    if (kind == "text") {
      writeWholeFile(uploaded(), "<html>not a package</html>\n");
    } else if (kind == "unsigned") {
      uploadPackage("9.1", nullptr);
    } else if (kind == "foreign key") {
      uploadPackage("9.1", stranger_);
    } else if (kind == "truncated") {
      uploadPackage("9.1", release_);
      // Cutting the last 100 bytes off a release-signed package must also fail the signature
      // check, not only a missing or foreign signature.
      std::filesystem::resize_file(uploaded(), std::filesystem::file_size(uploaded()) - 100);
    } else if (kind == "other product") {
      uploadPackage("9.1", release_, "solar-monitor");
    } else if (kind == "other architecture") {
      uploadPackage("9.1", release_, "zephyrix", otherArchitecture());
    } else if (kind == "running version") {
      uploadPackage(Zephyrix::VERSION, release_);
    } else if (kind == "older") {
      uploadPackage("5.3", release_);
    }
    EXPECT_EQ(-1, FirmwareUpgrade::start()) << kind;
    EXPECT_NE(std::string::npos, upgradeLog().find(attempt.reason)) << kind << "\n" << upgradeLog();
    // A refused upload is gone: pressing install again cannot start it.
    EXPECT_FALSE(exists(uploaded()));
    Json::Value last = FirmwareUpgrade::getLastUpgrade();
    // With no file there is nothing to refuse, so no last-upgrade record is written.
    if (kind == "nothing") {
      EXPECT_TRUE(last.isNull()) << last;
    } else {
      EXPECT_EQ("refused", last["result"].asString()) << kind;
      // Only the prefix is compared: the signature cases end in the start of debsig's own message,
      // which continues in the record. The "upgrade refused: " text is stripped from the expected
      // reason, and the stored reason is cut to the same length.
      EXPECT_EQ(attempt.reason.substr(std::string("upgrade refused: ").size()),
                last["reason"].asString().substr(0, attempt.reason.size() - std::string("upgrade refused: ").size()))
          << kind;
    }
  }
  // None of the nine refused cases may have reached the installer.
  EXPECT_TRUE(actions_.getInstallerCommands().empty());
  // No pending copy is left behind either.
  for (const auto& entry : std::filesystem::directory_iterator(root_.file("var/lib/zephyrix"))) {
    // Accepted packages are moved to firmware-* files in this directory, so a refused upload must
    // never leave one.
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("firmware-")) << entry.path();
  }
}

TEST_F(FirmwareUpgradeTest, SignedNewerPackageIsInstalledInAUnitOfItsOwnAndTheAttemptLogged) {
  uploadPackage("9.1", release_);
  // The bytes are read before start(), because start() moves the upload away.
  std::string checked = readWholeFile(uploaded());
  EXPECT_EQ(0, FirmwareUpgrade::start());
  std::vector<std::string> commands = actions_.getInstallerCommands();
  ASSERT_EQ(1u, commands.size());
  // systemd-run: the install outlives the restart of the controller's
  // service. It installs the file checked, moved out of the upload directory.
  const std::string prefix = "/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet "
                             "/usr/lib/zephyrix/install-firmware /var/lib/zephyrix/firmware-";
  // rfind with position 0 tests only whether the command starts with the prefix.
  ASSERT_EQ(0u, commands[0].rfind(prefix, 0)) << commands[0];
  // The last space-separated word is the pending file's absolute path, with its leading slash.
  std::string pending = commands[0].substr(commands[0].rfind(' ') + 1);
  // Dropping the leading slash lets root_.file resolve the path inside the sandbox root.
  EXPECT_EQ(checked, readWholeFile(root_.file(pending.substr(1))));
  EXPECT_FALSE(exists(uploaded()));
  EXPECT_NE(std::string::npos, upgradeLog().find("upgrade to zephyrix 9.1 " +
                                                 std::string(FirmwareUpgrade::ARCHITECTURE) + " started: " +
                                                 commands[0]));

  // A second install while the first runs: systemd-run refuses the unit
  // name, the second package is dropped and the first left alone.
  RefusingActions busy;
  // From here on the installer refuses, as systemd-run does when a unit of the same name is still
  // running.
  BlackLib::setSystemActions(&busy);
  uploadPackage("9.2", release_);
  EXPECT_EQ(-1, FirmwareUpgrade::start());
  EXPECT_NE(std::string::npos, upgradeLog().find("upgrade to zephyrix 9.2 not started: the installer returned 1"));
  EXPECT_EQ(checked, readWholeFile(root_.file(pending.substr(1))));
  std::string second = busy.getInstallerCommands().at(0);
  // The refused attempt named a new pending file, not the one the first install is using.
  EXPECT_NE(commands[0], second);
  // Skipping the space and the leading slash gives the path under the root; the refused package's
  // pending copy must have been deleted.
  EXPECT_FALSE(exists(root_.file(second.substr(second.rfind(' ') + 2))));
}

TEST_F(FirmwareUpgradeTest, RollBackInstallsTheNewestKeptOlderPackageOnlyWhenAskedFor) {
  // Nothing kept: nothing to go back to.
  EXPECT_EQ("", FirmwareUpgrade::getRollbackVersion());
  // A roll-back with no kept packages is refused, and the log explains what has to be kept first.
  EXPECT_EQ(-1, FirmwareUpgrade::start(FirmwareUpgrade::Request::ROLL_BACK));
  EXPECT_NE(std::string::npos, upgradeLog().find("is kept for a roll-back"));

  // The running package, the previous one and the factory one are kept.
  std::string kept = root_.file("var/lib/zephyrix/firmware/");
  std::filesystem::create_directories(kept);
  buildPackage(kept + "zephyrix_" + Zephyrix::VERSION + ".deb", "zephyrix", FirmwareUpgrade::ARCHITECTURE,
               Zephyrix::VERSION, release_);
  buildPackage(kept + "zephyrix_5.11.deb", "zephyrix", FirmwareUpgrade::ARCHITECTURE, "5.11", release_);
  buildPackage(kept + "factory.deb", "zephyrix", FirmwareUpgrade::ARCHITECTURE, "5.9", release_);
  // Versions are compared numerically by component, not as text: 5.11 is newer than the factory
  // 5.9 and older than the running version, so it is chosen. A text comparison would pick 5.9.
  EXPECT_EQ("5.11", FirmwareUpgrade::getRollbackVersion());

  // Uploading the previous package is no roll-back: it is refused.
  uploadPackage("5.11", release_);
  // An upload goes through the normal newer-than-running check, so the older 5.11 is refused even
  // though a roll-back would install it.
  EXPECT_EQ(-1, FirmwareUpgrade::start());
  EXPECT_TRUE(actions_.getInstallerCommands().empty());

  // The explicit roll-back request installs that kept package.
  EXPECT_EQ(0, FirmwareUpgrade::start(FirmwareUpgrade::Request::ROLL_BACK));
  std::vector<std::string> commands = actions_.getInstallerCommands();
  ASSERT_EQ(1u, commands.size());
  const std::string prefix = "/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet "
                             "/usr/lib/zephyrix/install-firmware --roll-back /var/lib/zephyrix/firmware-";
  ASSERT_EQ(0u, commands[0].rfind(prefix, 0)) << commands[0];
  // A copy is installed: the kept package stays for the next roll-back.
  std::string pending = commands[0].substr(commands[0].rfind(' ') + 2);
  // The installer is given a copy whose bytes match the kept package.
  EXPECT_EQ(readWholeFile(kept + "zephyrix_5.11.deb"), readWholeFile(root_.file(pending)));
  EXPECT_TRUE(exists(kept + "zephyrix_5.11.deb"));

  // A kept package whose signature no longer holds is not installed.
  std::filesystem::resize_file(kept + "zephyrix_5.11.deb", std::filesystem::file_size(kept + "zephyrix_5.11.deb") - 100);
  // The kept package's signature is checked again on each roll-back, so the damaged file is
  // refused and no second installer command is recorded.
  EXPECT_EQ(-1, FirmwareUpgrade::start(FirmwareUpgrade::Request::ROLL_BACK));
  EXPECT_EQ(1u, actions_.getInstallerCommands().size());
}

TEST_F(FirmwareUpgradeTest, OutcomeOfTheLastInstallIsReportedOnceAndKeptForTheStatus) {
  // The outcome file is what the installer leaves for the controller; the test writes one as a
  // finished install would.
  std::string outcome = root_.file("var/lib/zephyrix/upgrade.outcome");
  writeWholeFile(outcome,
                 "version=9.1\ntime=2026/12/13 03:00:00\nresult=rolled back\n"
                 "reason=the new controller did not report ready within 120 s; 5.20 installed again\n");

  // reportLastOutcome prints to stdout, and that output is captured and compared below.
  testing::internal::CaptureStdout();
  // The start after it gets the outcome (and raises the alarm on it); the
  // next start gets nothing.
  EXPECT_EQ("rolled back", FirmwareUpgrade::reportLastOutcome()["result"].asString());
  // The outcome file is consumed by the first report, so a second report returns null.
  EXPECT_TRUE(FirmwareUpgrade::reportLastOutcome().isNull());
  std::string printed = testing::internal::GetCapturedStdout();

  const std::string line =
      "2026/12/13 03:00:00 version 9.1 rolled back: the new controller did not report ready within 120 s; 5.20 "
      "installed again";
  EXPECT_EQ("Last firmware upgrade: " + line + "\n", printed);
  EXPECT_NE(std::string::npos, upgradeLog().find("reported at start-up: " + line));
  // The outcome stays available as the last-upgrade record after the outcome file itself is gone.
  Json::Value last = FirmwareUpgrade::getLastUpgrade();
  EXPECT_EQ("9.1", last["version"].asString());
  EXPECT_EQ("2026/12/13 03:00:00", last["time"].asString());
  EXPECT_EQ("rolled back", last["result"].asString());

  // Hostile outcome files: oversized ones are not read, control characters
  // and unknown keys do not reach the status, long values are cut.
  struct Case {
    std::string content;
    Json::Value expected;
  };
  // The expected record after cleaning: the escape character in the version becomes '?', the
  // missing time is an empty string, rootPassword is dropped and the reason is cut to 400
  // characters.
  Json::Value cleaned(Json::objectValue);
  cleaned["version"] = "9?1";
  cleaned["time"] = "";
  cleaned["result"] = "succeeded";
  cleaned["reason"] = std::string(400, 'x');
  // The first two cases exceed MAX_OUTCOME_SIZE (the second by its 8-byte first line) and the
  // third has no result line; all three leave no record. The fourth, with a 4960-character reason
  // and no final newline, also leaves none, while the fifth, with a 1000-character reason ending
  // in a newline, gives the cleaned record.
  const std::vector<Case> cases = {
      {std::string(FirmwareUpgrade::MAX_OUTCOME_SIZE + 1, 'r'), Json::Value()},
      {"result=\n" + std::string(FirmwareUpgrade::MAX_OUTCOME_SIZE, '='), Json::Value()},
      {"no result here\n", Json::Value()},
      {"version=9\x1b" "1\nresult=succeeded\nrootPassword=x\nreason=" + std::string(5000 - 40, 'x'), Json::Value()},
      {"version=9\x1b" "1\nresult=succeeded\nrootPassword=x\nreason=" + std::string(1000, 'x') + "\n", cleaned},
  };
  for (const Case& hostile : cases) {
    // Removing the stored record before each case stops a record from an earlier case from
    // satisfying the check.
    std::remove(root_.file("var/lib/zephyrix/last-upgrade").c_str());
    writeWholeFile(outcome, hostile.content);
    testing::internal::CaptureStdout();
    FirmwareUpgrade::reportLastOutcome();
    testing::internal::GetCapturedStdout();
    // Only the first 40 characters of the content are printed on failure, to keep oversized cases
    // readable.
    EXPECT_EQ(hostile.expected, FirmwareUpgrade::getLastUpgrade()) << hostile.content.substr(0, 40);
    // Every outcome file is deleted once handled, even one that is refused as too large.
    EXPECT_FALSE(exists(outcome));
  }
}

}  // namespace
