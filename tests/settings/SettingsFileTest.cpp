// The settings file: start-up without a usable file, the written layout, the
// round trip, and what a crash or a failed write leaves behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "src/settings/DatetimeSettings.h"
#include "src/settings/LoginSettings.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/SettingsJson.h"
#include "src/settings/SolarRelaySettings.h"
#include "tests/settings/SettingsSandbox.h"
#include "utils/AtomicFile.h"
#include "utils/StorageFaults.h"

namespace {

// One member ("key" : value, or "key" : alone before its object or array),
// one array element or one bracket, after the tabs of its depth.
bool isLayoutLine(const std::string& line) {
  // The number of leading tabs is the depth. A line made only of tabs has no rest and fails at the
  // empty check.
  std::size_t depth = line.find_first_not_of('\t');
  std::string rest = depth == std::string::npos ? "" : line.substr(depth);
  // A bracket must stand alone on its line, with or without a trailing comma.
  for (const char* bracket : {"{", "}", "},", "[", "]", "],"}) {
    if (rest == bracket) return true;
  }
  // A space after the tabs means the line is not indented with tabs alone.
  if (rest.empty() || rest[0] == ' ') return false;
  if (rest[0] == '"') {
    std::size_t keyEnd = rest.find('"', 1);
    // A member line: the key's closing quote is followed by " : ".
    if (keyEnd != std::string::npos && rest.compare(keyEnd + 1, 3, " : ") == 0) {
      std::string value = rest.substr(keyEnd + 4);
      // An object or array never opens on its key's line, so the key stands alone with an empty
      // value and the bracket follows. For example, a tab, "loginSettings" and " : " passes, while
      // "a" : { fails.
      return value.empty() || (value[0] != '{' && value[0] != '[');
    }
    // A quoted line without " : " is a string element of an array, with or without its comma.
    return rest.back() == '"' || rest.compare(rest.size() - 2, 2, "\",") == 0;
  }
  // Anything else must be a bare number or literal element, which holds no space or bracket.
  return rest.find_first_of(" []{}") == std::string::npos;
}

// Each test has a fresh sandbox and a fresh settings_ that has not yet read any file.
class SettingsFile : public SettingsSandbox {
 protected:
  // Runs a settings call with its console output captured.
  template <typename Call>
  int quietly(Call call, std::string* errors = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured around the call, and only standard error is handed back to the
    // caller.
    int result = call();
    std::string errorText = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    if (errors != nullptr) *errors = errorText;
    return result;
  }

  // Every file in the settings directory but the settings file itself.
  std::vector<std::string> otherFiles() const {
    std::vector<std::string> names;
    // Used to spot what a load or save leaves beside the settings file: orphaned temporary files
    // or a file kept aside.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.file("/etc/zephyrix"))) {
      if (entry.path() != settingsFile()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // A tree far from every default and fallback, over the factory values.
  void customise(Settings& settings) {
    // Merging over the factory JSON keeps every section present, so only the listed values differ
    // from the factory ones.
    settings.loadDefaults();
    ASSERT_EQ(0, quietly([&] {
                // The password holds a non-ASCII letter, a quote and a tab, which exercises the
                // file's string escaping; 21.7 checks that a float survives.
                return settings.loadFromJsonObject(SettingsJson::merge(settings.getJsonObject(), parse(R"({
        "systemSettings": {"systemType": 6},
        "loginSettings": {"loginPassword": "p\u00e4ss \"word\"\t"},
        "modbusSettings": {"modbusCommunication": 2},
        "networkSettings": {"networkType": 2, "addressType": 1, "staticIpAddress": [10, 0, 0, 5],
                            "wifiSsid": "barn", "wifiPassphrase": "hay bale"},
        "operationSettings": {
          "solarRelaySettings": {"onDifferentialTemperature": 14, "useTankHighLimit": true},
          "relayThreeSettings": {"relayThreeMode": 2, "relayTimer1": {"onHour": 6, "enableDaysOfWeek": [true]},
                                 "recircTemperatureSetpoint": 118},
          "advancedSystemSettings": {"customCollectorArea": 21.7, "numberOfPlenarB": 4}},
        "sensorSettings": {"pyranmometerConstant": 0.2, "temperatureSensorNames": ["Roof", "Tank"]}})")));
              }));
  }

  Settings settings_;
};

TEST_F(SettingsFile, WithoutAFileTheControllerRunsOnTypeOneFactoryValues) {
  std::string errors;
  // A missing file still returns 0. The error, with the system's reason, goes to standard error,
  // and the type-1 factory values are used.
  EXPECT_EQ(0, quietly([&] { return settings_.loadFromFile(); }, &errors));
  EXPECT_EQ("Error opening settings file: " + settingsFile() + "\nError code: No such file or directory\n", errors);

  EXPECT_EQ(SystemSettings::OPEN_LOOP_RESIDENTIAL, settings_.getSystemSettings()->getSystemType());
  SolarRelaySettings* solar = settings_.getOperationSettings()->getSolarRelaySettings();
  EXPECT_EQ(9, solar->getOnDifferentialTemperature());
  EXPECT_EQ(4, solar->getOffDifferentialTemperature());
  EXPECT_EQ(160, solar->getTankHighLimitTemperature());
  EXPECT_TRUE(solar->isUseTankHighLimit());
  EXPECT_TRUE(settings_.getLoginSettings()->isFactoryPassword());
  EXPECT_EQ(NetworkSettings::ETHERNET, settings_.getNetworkSettings()->getNetworkType());
  // Nothing is written until the first save.
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(SettingsFile, WithoutAFileTheFactoryZoneIsAppliedNotOnlyStored) {
  ASSERT_EQ(0, quietly([] { return Time::setTimeZone("US/Eastern"); }));
  // The zone set just before is replaced: the factory zone reaches the link under the sandbox root
  // and TZ, not only the tree.
  EXPECT_EQ(0, quietly([&] { return settings_.loadFromFile(); }));
  EXPECT_EQ("US/Pacific", settings_.getDatetimeSettings()->getTimezone());
  EXPECT_EQ("/usr/share/zoneinfo/US/Pacific", std::filesystem::read_symlink(sandbox_.file("/etc/localtime")).string());
  ASSERT_NE(nullptr, std::getenv("TZ"));
  EXPECT_STREQ("US/Pacific", std::getenv("TZ"));
}

TEST_F(SettingsFile, SectionsMissingFromTheFileKeepTheFactoryValuesOfTheType) {
  struct Case {
    const char* file;
    int onDifferential;
    int highLimit;
    const char* password;
  };
  // Wherever a file says nothing, the type-1 factory values remain: on 9, off 4, high limit 160
  // and on, and the factory password. A password in the file replaces only the password. So "{}"
  // loaded from a file differs from "{}" loaded as a document, which gives the fallbacks.
  for (const Case& c : {Case{"{}", 9, 160, "pelican"},
                        Case{R"({"loginSettings": {"loginPassword": "barn"}})", 9, 160, "barn"},
                        Case{R"({"systemSettings": {"systemType": 1}, "modbusSettings": {"modbusCommunication": 2}})",
                             9, 160, "pelican"}}) {
    SCOPED_TRACE(c.file);
    writeWholeFile(settingsFile(), c.file);
    Settings settings;
    EXPECT_EQ(0, quietly([&] { return settings.loadFromFile(); }));
    SolarRelaySettings* solar = settings.getOperationSettings()->getSolarRelaySettings();
    EXPECT_EQ(c.onDifferential, solar->getOnDifferentialTemperature());
    EXPECT_EQ(4, solar->getOffDifferentialTemperature());
    EXPECT_EQ(c.highLimit, solar->getTankHighLimitTemperature());
    EXPECT_TRUE(solar->isUseTankHighLimit());
    EXPECT_TRUE(settings.getLoginSettings()->checkPassword(c.password));
    EXPECT_EQ(NetworkSettings::ETHERNET, settings.getNetworkSettings()->getNetworkType());
    EXPECT_EQ(10, settings.getSensorSettings()->getGrundfosFlowLowRange());
  }
}

TEST_F(SettingsFile, TemporaryFilesOfAnInterruptedSaveAreRemovedAtStartUp) {
  // A half-written temporary file beside the settings file, such as an interrupted save leaves
  // behind.
  writeWholeFile(settingsFile() + ".tmp-Qx81zZ", "{\"systemSett");
  EXPECT_EQ(0, quietly([&] { return settings_.loadFromFile(); }));
  // Loading removes it, and no other file remains in the directory.
  EXPECT_TRUE(otherFiles().empty());
}

TEST_F(SettingsFile, UnusableFileIsKeptAsideAndTheFactoryValuesRun) {
  // Nested past the parser's stack limit (which throws rather than fails),
  // and a document longer than any this controller writes.
  const std::string tooDeep = "{\"a\": " + std::string(1100, '[') + std::string(1100, ']') + "}";
  // MAX_FILE_BYTES spaces after two braces makes the file two bytes over the limit.
  const std::string tooLong = "{}" + std::string(Settings::MAX_FILE_BYTES, ' ');
  // Each content is bad in a different way: cut off, an array, a bare number, nested too deep, and
  // too long.
  for (const std::string& content : std::vector<std::string>{
           "{\"systemSettings\": {\"systemType\": 3}, \"operationSet", "[1, 2, 3]", "7", tooDeep, tooLong}) {
    writeWholeFile(settingsFile(), content);
    Settings settings;
    std::string errors;
    // The load still returns 0, the file is moved aside, and the factory on-differential of 9
    // runs.
    EXPECT_EQ(0, quietly([&] { return settings.loadFromFile(); }, &errors));
    EXPECT_EQ(0u, errors.find("Error parsing settings file json\n")) << content.substr(0, 80);

    EXPECT_EQ(9, settings.getOperationSettings()->getSolarRelaySettings()->getOnDifferentialTemperature());
    // The settings file itself is gone: it was moved, not copied.
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << content.substr(0, 80);
    std::vector<std::string> keptAside = otherFiles();
    ASSERT_EQ(1u, keptAside.size()) << content.substr(0, 80);
    EXPECT_EQ(0u, keptAside[0].find("zephyrix.conf.bad-")) << keptAside[0];
    std::string keptPath = sandbox_.file("/etc/zephyrix/" + keptAside[0]);
    // The kept copy holds exactly the bytes that were written, and its path appears in the error
    // text.
    EXPECT_EQ(content, readWholeFile(keptPath));
    EXPECT_NE(std::string::npos, errors.find(keptPath)) << errors;

    // The next save writes a whole document beside the kept file.
    EXPECT_EQ(0, settings.saveToFile());
    Json::Value saved = parse(readWholeFile(settingsFile()));
    EXPECT_TRUE(saved.isObject());
    // Eight sections, the same number the written layout lists.
    EXPECT_EQ(8u, saved.size());
    // Removed so the next content's check finds exactly one kept file.
    std::filesystem::remove(keptPath);
  }
}

TEST_F(SettingsFile, StoredValuesNoControllerShouldRunWithGiveWayToFactoryValues) {
  struct Case {
    const char* file;
    const char* reported;  // on standard error
  };
  for (const Case& c : {
           // Each case holds a value no controller should run with, and the report names the value
           // that was rejected.
           Case{R"({"systemSettings": {"systemType": 9}})", "systemSettings.systemType must be one of"},
           Case{R"({"operationSettings": {"solarRelaySettings": {"tankHighLimitTemperature": 100000}}})",
                "solarRelaySettings.tankHighLimitTemperature cannot be used"},
           Case{R"({"operationSettings": {"solarRelaySettings": {"offDifferentialTemperature": 40}}})",
                "offDifferentialTemperature and onDifferentialTemperature cannot be used"},
           Case{R"({"operationSettings": 5})", "operationSettings cannot be used"},
           Case{R"({"operationSettings": {"relayThreeSettings": {"relayTimer1": [], "relayTimer2": {"onHour": 99}}}})",
                "relayTimer1 cannot be used"},
           Case{R"({"sensorSettings": {"temperatureSensorNames": {"T1": "x"}, "hotEnergyTemperatureSensorNumber": 70}})",
                "temperatureSensorNames cannot be used"},
           Case{R"({"networkSettings": {"networkType": 7}})", "networkSettings cannot be used"},
       }) {
    SCOPED_TRACE(c.file);
    writeWholeFile(settingsFile(), c.file);
    Settings settings;
    std::string errors;
    // The load returns 0, yet the whole tree, not just the bad section, equals a factory tree
    // apart from the date-time section.
    EXPECT_EQ(0, quietly([&] { return settings.loadFromFile(); }, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reported)) << errors;
    Settings factory;
    factory.loadDefaults();
    Json::Value loaded = settings.getJsonObject();
    Json::Value expected = factory.getJsonObject();
    loaded.removeMember("datetimeSettings");
    expected.removeMember("datetimeSettings");
    EXPECT_EQ(expected, loaded);
  }
}

TEST_F(SettingsFile, WrittenIndentedWithTabsOneMemberPerLineInKeyOrder) {
  customise(settings_);
  ASSERT_EQ(0, settings_.saveToFile());
  std::string text = readWholeFile(settingsFile());

  // The start of the file is fixed: the date-time section first, with its display time, the
  // sandbox's START_TIME as newTime and the zone; then the login section, with a hash in argon2id
  // form.
  EXPECT_EQ(0u, text.find("{\n\t\"datetimeSettings\" : \n\t{\n\t\t\"displayTime\" : \"" +
                          Time(START_TIME).getAsString(false) +
                          "\",\n\t\t\"newTime\" : 1400000000,\n\t\t\"timezone\" : "
                          "\"US/Pacific\"\n\t},\n\t\"loginSettings\" : \n\t{\n\t\t\"loginPasswordHash\" : \"$argon2id$"))
      << text.substr(0, 300);
  std::istringstream lines(text);
  std::vector<std::string> topLevelKeys;
  for (std::string current; std::getline(lines, current);) {
    // Every line of the file must pass isLayoutLine.
    EXPECT_TRUE(isLayoutLine(current)) << "[" << current << "]";
    // Only top-level keys start with exactly one tab and then a quote. Deeper lines start with two
    // tabs and do not match.
    if (current.rfind("\t\"", 0) == 0) topLevelKeys.push_back(current.substr(2, current.find('"', 2) - 2));
  }
  // The sections come in sorted key order.
  EXPECT_EQ((std::vector<std::string>{"datetimeSettings", "loginSettings", "modbusSettings", "mqttSettings",
                                      "networkSettings", "operationSettings", "sensorSettings", "systemSettings"}),
            topLevelKeys);
  // The file is exactly the tree's indented text, with nothing added.
  EXPECT_EQ(SettingsJson::toIndentedString(settings_.getJsonObject()), text);
  // It holds the login password: a new file is readable by its owner only.
  struct stat status {};
  ASSERT_EQ(0, ::stat(settingsFile().c_str(), &status));
  // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(0600u, status.st_mode & 07777);
}

TEST_F(SettingsFile, SavedTreeReloadsToTheSameTree) {
  customise(settings_);
  ASSERT_EQ(0, settings_.saveToFile());
  std::string firstSave = readWholeFile(settingsFile());

  Settings reloaded;
  ASSERT_EQ(0, quietly([&] { return reloaded.loadFromFile(); }));
  // Reloading gives an equal tree, and saving it again gives the same bytes, so the customised
  // values survive load and save.
  EXPECT_EQ(settings_.getJsonObject(), reloaded.getJsonObject());
  EXPECT_TRUE(reloaded.getLoginSettings()->checkPassword("p\u00e4ss \"word\"\t"));
  EXPECT_FLOAT_EQ(21.7f, reloaded.getOperationSettings()->getAdvancedSystemSettings()->getCustomCollectorArea());
  ASSERT_EQ(0, reloaded.saveToFile());
  EXPECT_EQ(firstSave, readWholeFile(settingsFile()));
  // A successful save leaves no temporary file behind.
  EXPECT_TRUE(otherFiles().empty());
}

TEST_F(SettingsFile, OtherTopLevelKeysSurviveLoadAndSave) {
  settings_.loadDefaults();
  Json::Value document = settings_.getJsonObject();
  document["installer"]["packageVersion"] = "5.20-1";
  document["operationSettings"]["solarRelaySettings"]["retiredKey"] = 1;
  // A comment line ahead of the JSON is accepted by the loader.
  writeWholeFile(settingsFile(), "// written by the installer\n" + SettingsJson::toIndentedString(document));

  Settings settings;
  ASSERT_EQ(0, quietly([&] { return settings.loadFromFile(); }));
  ASSERT_EQ(0, settings.saveToFile());
  Json::Value saved = parse(readWholeFile(settingsFile()));
  EXPECT_EQ("5.20-1", saved["installer"]["packageVersion"].asString());
  // An unknown key inside a section is dropped on save, while an unknown top-level section is
  // kept: 8 sections plus installer make 9.
  EXPECT_FALSE(saved["operationSettings"]["solarRelaySettings"].isMember("retiredKey"));
  EXPECT_EQ(9u, saved.size());
}

TEST_F(SettingsFile, CrashBetweenWritingAndRenamingLeavesTheOldFile) {
  customise(settings_);
  ASSERT_EQ(0, settings_.saveToFile());
  std::string oldFile = readWholeFile(settingsFile());

  // A process that dies after the new content is written but before it
  // replaces the old file.
  settings_.getOperationSettings()->getSolarRelaySettings()->setOnDifferentialTemperature(30);
  // The tree now holds 30 in memory only; the child writes this text while the file still holds
  // 14.
  std::string newContent = SettingsJson::toIndentedString(settings_.getJsonObject());
  pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // _exit skips destructors, so nothing AtomicFile would do when destroyed ever happens, just as
    // after a crash.
    AtomicFile file(settingsFile());
    ::_exit(file.write(newContent).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // The child's write reported no error, an empty string, before it exited.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(oldFile, readWholeFile(settingsFile()));
  EXPECT_EQ(1u, otherFiles().size());  // the orphaned temporary file
  Settings afterRestart;
  ASSERT_EQ(0, quietly([&] { return afterRestart.loadFromFile(); }));
  // 14 is the customised value in the old file, not the 30 the child wrote.
  EXPECT_EQ(14, afterRestart.getOperationSettings()->getSolarRelaySettings()->getOnDifferentialTemperature());
  // The parent's tree still holds 30, and its save replaces the file.
  ASSERT_EQ(0, settings_.saveToFile());
  EXPECT_EQ(30,
            parse(readWholeFile(settingsFile()))["operationSettings"]["solarRelaySettings"]["onDifferentialTemperature"]
                .asInt());
}

TEST_F(SettingsFile, FailedWriteIsReportedAndLeavesTheOldFile) {
  customise(settings_);
  ASSERT_EQ(0, settings_.saveToFile());
  std::string oldFile = readWholeFile(settingsFile());

  // A medium that takes only the first kilobyte of a file (the settings take several).
  struct rlimit saved {};
  // RLIMIT_FSIZE caps the size of any file this process writes.
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit tiny = saved;
  tiny.rlim_cur = 1000;
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
  // process.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &tiny));
  settings_.getOperationSettings()->getSolarRelaySettings()->setOnDifferentialTemperature(30);
  std::string errors;
  // The limit and the handler are restored right after this save, before any check, so a failing
  // check cannot carry them into later tests.
  int result = quietly([&] { return settings_.saveToFile(); }, &errors);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(-1, result);
  // The failure is reported as a storage fault and is flagged globally.
  EXPECT_EQ(0u, errors.find("storage fault: cannot write " + settingsFile())) << errors;
  EXPECT_TRUE(StorageFaults::any());
  // The old file stays whole, and no partial temporary file remains.
  EXPECT_EQ(oldFile, readWholeFile(settingsFile()));
  EXPECT_TRUE(otherFiles().empty());
  // Saved once the medium takes it again, and the fault is over.
  EXPECT_EQ(0, quietly([&] { return settings_.saveToFile(); }, &errors));
  // The next good save reports the fault as over and clears the flag.
  EXPECT_NE(std::string::npos, errors.find("storage fault over")) << errors;
  EXPECT_FALSE(StorageFaults::any());
  EXPECT_NE(oldFile, readWholeFile(settingsFile()));
}

TEST_F(SettingsFile, ChangeThatCannotBeSavedIsUndone) {
  customise(settings_);
  ASSERT_EQ(0, settings_.saveToFile());
  Json::Value saved = settings_.getJsonObject();
  SolarRelaySettings* solar = settings_.getOperationSettings()->getSolarRelaySettings();
  int before = solar->getOnDifferentialTemperature();
  // The settings directory is gone and a file stands in its way: nothing
  // can be written there, whoever runs the test.
  std::filesystem::path directory = std::filesystem::path(settingsFile()).parent_path();
  std::filesystem::rename(directory, directory.string() + ".away");
  writeWholeFile(directory.string(), "in the way");
  solar->setOnDifferentialTemperature(before + 3);
  std::string failure;
  std::string errors;
  quietly(
      [&] {
        // saveOrRestore returns a message rather than an int, so the lambda returns 0 to fit
        // quietly.
        failure = settings_.saveOrRestore(saved);
        return 0;
      },
      &errors);
  // Put back before the checks, so a failed expectation cannot leave the directory missing.
  std::filesystem::remove(directory);
  std::filesystem::rename(directory.string() + ".away", directory);

  EXPECT_EQ(0u, failure.find("Settings not saved: ")) << failure;
  // The message fits on a single line.
  EXPECT_EQ(std::string::npos, failure.find('\n')) << failure;
  // The change made after saved was taken is undone: the on-differential is back, and the whole
  // tree equals the saved one.
  EXPECT_EQ(before, solar->getOnDifferentialTemperature());
  EXPECT_EQ(saved, settings_.getJsonObject());
  // The storage fault state is process-wide, and a good save here clears it.
  quietly([&] { return settings_.saveToFile(); }, &errors);  // the fault ends for the next test
}

}  // namespace
