/*
 * Checks a firmware package, hands it to a separately launched installer, and keeps the record of
 * install outcomes. start first gets its own copy of the package with takePackage: the upload is
 * moved, while for a roll-back the kept package found by rollbackPackage is copied. It then checks
 * the signature, then the control fields with checkPackage, then the version against the running
 * one with isNewer, and only then runs the installer command. A refusal deletes that copy, records
 * the refusal with recordRefusal and appends it to the log. readOutcome parses the installer's
 * key=value files for reportLastOutcome and getLastUpgrade, under one mutex shared with
 * recordRefusal.
 */
#include "src/app/FirmwareUpgrade.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "utils/AtomicFile.h"
#include "utils/Program.h"
#include "utils/Time.h"

#ifndef ZX_DEBIAN_ARCHITECTURE
#error "ZX_DEBIAN_ARCHITECTURE names the Debian architecture of the build (set by packaging/CMakeLists.txt)"
#endif

const char* const FirmwareUpgrade::UPLOAD_DIRECTORY = "/var/lib/zephyrix/upload/";
const char* const FirmwareUpgrade::PACKAGE_FILE = "/var/lib/zephyrix/upload/firmware.deb";
const char* const FirmwareUpgrade::PENDING_DIRECTORY = "/var/lib/zephyrix";
const char* const FirmwareUpgrade::KEPT_DIRECTORY = "/var/lib/zephyrix/firmware";
const char* const FirmwareUpgrade::LOG_FILE = "/var/lib/zephyrix/upgrade.log";
const char* const FirmwareUpgrade::OUTCOME_FILE = "/var/lib/zephyrix/upgrade.outcome";
const char* const FirmwareUpgrade::LAST_UPGRADE_FILE = "/var/lib/zephyrix/last-upgrade";
const char* const FirmwareUpgrade::PRODUCT = "zephyrix";
const char* const FirmwareUpgrade::ARCHITECTURE = ZX_DEBIAN_ARCHITECTURE;
// A fixed unit name: while one install runs, systemd-run refuses a second.
const char* const FirmwareUpgrade::INSTALLER_PREFIX =
    "/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet /usr/lib/zephyrix/install-firmware ";

namespace {

const char* const DPKG = "/usr/bin/dpkg";
const char* const DPKG_DEB = "/usr/bin/dpkg-deb";
const char* const DEBSIG_VERIFY = "/usr/bin/debsig-verify";
// mkostemps replaces the six X's with a unique tail and leaves the suffix after them untouched.
const char* const PENDING_NAME_PATTERN = "firmware-XXXXXX.deb";
// Must equal the length of the pattern's tail after the X's, or mkostemps rejects the template.
const int PENDING_NAME_SUFFIX_LENGTH = 4;  // ".deb"
// Kept packages: zephyrix_<version>.deb as the installer names them, and the
// package the board left the factory with.
const char* const KEPT_PREFIX = "zephyrix_";
const char* const KEPT_SUFFIX = ".deb";
const char* const FACTORY_PACKAGE = "factory.deb";

// The value of "Field: value" in a control file, "" when absent.
std::string controlField(const std::string& control, const std::string& field) {
  std::istringstream lines(control);
  std::string line;
  std::string prefix = field + ":";
  while (std::getline(lines, line)) {
    // The prefix includes the colon, so "Package:" never matches a "Package-Type:" line;
    // continuation lines start with a space and never match either.
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = line.substr(prefix.size());
      std::size_t first = value.find_first_not_of(" \t");
      // The trailing "\r" is trimmed too, so "Version:  2.1-3\r" yields "2.1-3".
      std::size_t last = value.find_last_not_of(" \t\r");
      // A field with only blanks after the colon gives "", the same as an absent field.
      return first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
  }
  return "";
}

// The first line of a tool's message, for a one-line reason.
std::string firstLine(const std::string& text) {
  std::size_t start = text.find_first_not_of("\n");
  // Leading newlines are skipped, and with no later newline the rest of the text is taken:
  // "\n\nbad key\nmore" gives "bad key".
  std::string line = start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
  return line.empty() ? "no message" : line;
}

// A Debian version as a package may carry it: no spaces, quotes or shell
// characters, so that it is safe in a file name and a log line.
bool isPlainVersion(const std::string& version) {
  // At most 64 characters, starting with a digit: "1:2.3~rc1" passes, "1.0 beta" and "v1.0" fail.
  if (version.empty() || version.size() > 64 || !std::isdigit(static_cast<unsigned char>(version[0]))) {
    return false;
  }
  for (char c : version) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(".+~:-", c) == nullptr) {
      return false;
    }
  }
  return true;
}

// In-process only, so reportLastOutcome's rename and recordRefusal's replace never run while
// getLastUpgrade reads.
std::mutex outcomeMutex;  // guards the outcome files' readers and writers

// An outcome file of the installer: "key=value" lines. Only the known keys
// are taken, printable characters only and each value bounded; null when
// there is no such file, it is too large or it names no result.
Json::Value readOutcome(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Json::Value();
  }
  // One byte more than the limit is asked for, so a file of 4097 bytes reads 4097 and is rejected,
  // while one of exactly 4096 is accepted.
  std::string content(FirmwareUpgrade::MAX_OUTCOME_SIZE + 1, '\0');
  file.read(&content[0], static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(file.gcount()));
  if (content.size() > FirmwareUpgrade::MAX_OUTCOME_SIZE) {
    return Json::Value();
  }
  const std::size_t MAX_VALUE_LENGTH = 400;
  Json::Value outcome(Json::objectValue);
  std::istringstream lines(content);
  std::string line;
  // Lines without '=' and unknown keys are skipped; a repeated key keeps its last value.
  while (std::getline(lines, line)) {
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, equals);
    if (key != "version" && key != "time" && key != "result" && key != "reason") {
      continue;
    }
    std::string value;
    // Values are cut to 400 characters and every non-printable byte, including a trailing "\r",
    // becomes '?'.
    for (char c : line.substr(equals + 1, MAX_VALUE_LENGTH)) {
      value += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    outcome[key] = value;
  }
  if (!outcome.isMember("result")) {
    return Json::Value();
  }
  // The other keys are filled with "" so callers can call asString on them unconditionally.
  for (const char* key : {"version", "time", "reason"}) {
    if (!outcome.isMember(key)) {
      outcome[key] = "";
    }
  }
  return outcome;
}

}  // namespace

std::string FirmwareUpgrade::checkSignature(const std::string& path) {
  std::string output;
  std::vector<std::string> command = {DEBSIG_VERIFY};
  std::string root = BlackLib::getSystemRoot();
  // With no sandbox root, debsig-verify uses the board's own policies.
  if (!root.empty() && root != "/") {
    // The policies and keyrings of the board under the sandbox root.
    command.insert(command.end(), {"--root", root});
  }
  command.push_back(path);
  // Exit status 0 is the only success; any other status, including failure to run the verifier, is
  // a refusal.
  if (runProgram(command, &output) == 0) {
    return "";
  }
  return "the signature check failed (" + firstLine(output) + ")";
}

std::string FirmwareUpgrade::checkPackage(const std::string& path, std::string* version) {
  std::string control;
  // Prints the package's control file; a non-zero status means the file is not a readable package.
  int status = runProgram({DPKG_DEB, "--info", path, "control"}, &control);
  if (status != 0) {
    return "firmware.deb is not a Debian package (" + firstLine(control) + ")";
  }
  std::string package = controlField(control, "Package");
  if (package != PRODUCT) {
    return "firmware.deb is the package \"" + package + "\", not " + PRODUCT;
  }
  std::string architecture = controlField(control, "Architecture");
  if (architecture != ARCHITECTURE) {
    return "firmware.deb is built for \"" + architecture + "\", this controller is " + ARCHITECTURE;
  }
  std::string found = controlField(control, "Version");
  if (!isPlainVersion(found)) {
    return "firmware.deb has no usable version";
  }
  *version = found;
  return "";
}

bool FirmwareUpgrade::isNewer(const std::string& a, const std::string& b) {
  std::string ignored;
  // dpkg exits 0 only when the relation holds, so a failure to run dpkg also reads as not newer,
  // e.g. "1.10" gt "1.9" is true.
  return runProgram({DPKG, "--compare-versions", a, "gt", b}, &ignored) == 0;
}

int FirmwareUpgrade::start(Request request, std::string* refusal) {
  static std::mutex oneAttemptAtATime;
  // Serialises attempts within this process; the fixed systemd unit name refuses a second install
  // started from elsewhere.
  std::lock_guard<std::mutex> guard(oneAttemptAtATime);

  std::string pending;
  std::string version;
  std::string problem;
  if (request == Request::ROLL_BACK) {
    std::string kept = rollbackPackage(&version);
    problem = kept.empty() ? std::string("no package older than ") + Zephyrix::VERSION + " is kept for a roll-back"
                           : takePackage(kept, false, &pending);
  } else {
    problem = takePackage(PACKAGE_FILE, true, &pending);
  }
  // pending is the board path handed to the installer; checked is the same file under the system
  // root, empty when no file was taken.
  std::string checked = pending.empty() ? "" : BlackLib::systemPath(pending);
  // The signature first: nothing else of a stranger's file is read.
  if (problem.empty()) {
    problem = checkSignature(checked);
  }
  std::string found;
  if (problem.empty()) {
    problem = checkPackage(checked, &found);
  }
  // Equal versions are refused too, so re-installing the running version needs no special case.
  if (problem.empty() && request == Request::UPGRADE && !isNewer(found, Zephyrix::VERSION)) {
    problem = "version " + found + " is not newer than the running " + Zephyrix::VERSION +
              " (a roll-back must be asked for)";
  }
  // The version in the kept file's name must match its control file, so a renamed package cannot
  // pose as another version.
  if (problem.empty() && request == Request::ROLL_BACK && found != version) {
    problem = "the kept package " + version + " holds version " + found;
  }
  if (!problem.empty()) {
    std::cerr << "Upgrade refused: " << problem << std::endl;
    log("upgrade refused: " + problem);
    if (refusal != nullptr) *refusal = problem;
    // Pressing install with nothing uploaded leaves the last outcome shown.
    if (!checked.empty()) {
      std::remove(checked.c_str());
      recordRefusal(found, problem);
    }
    return -1;
  }
  std::string command = std::string(INSTALLER_PREFIX) + (request == Request::ROLL_BACK ? "--roll-back " : "") + pending;
  std::cout << "running command: " << command << std::endl;
  // Non-zero when the installer cannot be started, e.g. while the zephyrix-upgrade unit still
  // exists.
  int result = BlackLib::systemActions().startInstaller(command);
  if (result != 0) {
    std::cerr << "dpkg failed.  Returned " << result << std::endl;
    std::remove(checked.c_str());
    log("upgrade to " + std::string(PRODUCT) + " " + found + " not started: the installer returned " +
        std::to_string(result));
    if (refusal != nullptr) *refusal = "the installer could not be started (another upgrade may be running)";
    return -1;
  }
  log("upgrade to " + std::string(PRODUCT) + " " + found + " " + ARCHITECTURE + " started: " + command);
  return 0;
}

std::string FirmwareUpgrade::takePackage(const std::string& source, bool move, std::string* boardPath) {
  std::string from = BlackLib::systemPath(source);
  std::error_code failure;
  if (!std::filesystem::is_regular_file(from, failure)) {
    return "no firmware package at " + source;
  }
  std::string directory = BlackLib::systemPath(PENDING_DIRECTORY);
  // An error here is left in failure, but the rename below overwrites it and the copy path clears
  // it before it is tested; a missing directory makes mkostemps fail instead.
  std::filesystem::create_directories(directory, failure);
  // A name of its own for every attempt: an install still reading an earlier
  // package never sees it replaced.
  std::string pending = directory + "/" + PENDING_NAME_PATTERN;
  // The file is created exclusively and closed at once: it only reserves the name that the rename
  // or copy then fills.
  int descriptor = ::mkostemps(pending.data(), PENDING_NAME_SUFFIX_LENGTH, O_CLOEXEC);
  if (descriptor < 0) {
    return std::string("cannot create a file in ") + PENDING_DIRECTORY + ": " + std::strerror(errno);
  }
  ::close(descriptor);
  if (move) {
    // The rename replaces the empty placeholder; it fails across file systems, which falls through
    // to the copy.
    std::filesystem::rename(from, pending, failure);
  }
  if (!move || failure) {
    // A kept package stays; an upload on a file system of its own is copied.
    failure.clear();
    // overwrite_existing is needed because the placeholder already exists.
    std::filesystem::copy_file(from, pending, std::filesystem::copy_options::overwrite_existing, failure);
    if (!failure && move) {
      // If the upload cannot be removed after the copy, failure is set and the copy is discarded
      // below.
      std::filesystem::remove(from, failure);
    }
  }
  if (failure) {
    std::remove(pending.c_str());
    // A failed upload is deleted as well; a kept package is never touched.
    if (move) {
      std::remove(from.c_str());
    }
    return "cannot take " + source + " to " + PENDING_DIRECTORY + ": " + failure.message();
  }
  *boardPath = std::string(PENDING_DIRECTORY) + "/" + std::filesystem::path(pending).filename().string();
  return "";
}

std::string FirmwareUpgrade::rollbackPackage(std::string* version) {
  std::error_code failure;
  // A missing or unreadable directory means no roll-back is offered.
  std::filesystem::directory_iterator entries(BlackLib::systemPath(KEPT_DIRECTORY), failure);
  if (failure) {
    return "";
  }
  std::string best;
  const std::string prefix = KEPT_PREFIX;
  const std::string suffix = KEPT_SUFFIX;
  for (const std::filesystem::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    std::string found;
    // The factory package's name carries no version, so it is read from its control file; a
    // factory package that fails checkPackage is skipped.
    if (name == FACTORY_PACKAGE) {
      std::string problem = checkPackage(entry.path().string(), &found);
      if (!problem.empty()) {
        continue;
      }
    } else if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // "zephyrix_1.4.2.deb" gives "1.4.2"; any other name leaves found empty, and isPlainVersion
      // rejects it.
      found = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    }
    // Keeps the newest version older than the running one: running 2.0 with kept 1.5, 1.8 and
    // factory 1.0 picks 1.8.
    if (!isPlainVersion(found) || !isNewer(Zephyrix::VERSION, found) || (!best.empty() && !isNewer(found, *version))) {
      continue;
    }
    best = std::string(KEPT_DIRECTORY) + "/" + name;
    *version = found;
  }
  return best;
}

std::string FirmwareUpgrade::getRollbackVersion() {
  std::string version;
  // version is meaningful only when a package was found.
  return rollbackPackage(&version).empty() ? "" : version;
}

void FirmwareUpgrade::recordRefusal(const std::string& version, const std::string& reason) {
  // Written in the key=value form readOutcome parses, with result "refused".
  std::string outcome = "version=" + version + "\ntime=" + Time().getAsString(false) + "\nresult=refused\nreason=" +
                        reason + "\n";
  std::lock_guard<std::mutex> lock(outcomeMutex);
  // Goes straight to the last-upgrade file, so the status shows it at once and the next start does
  // not report it again.
  std::string error = AtomicFile::replace(BlackLib::systemPath(LAST_UPGRADE_FILE), outcome, 0644);
  if (!error.empty()) {
    std::cerr << "Error writing " << LAST_UPGRADE_FILE << ": " << error << std::endl;
  }
}

Json::Value FirmwareUpgrade::reportLastOutcome() {
  std::lock_guard<std::mutex> lock(outcomeMutex);
  std::string path = BlackLib::systemPath(OUTCOME_FILE);
  Json::Value outcome = readOutcome(path);
  if (outcome.isNull()) {
    // None, or one that cannot be read: never reported again and again.
    std::remove(path.c_str());
    return outcome;
  }
  // Forms e.g. "<time> version 1.8 failed: <reason>", leaving out ": " when there is no reason.
  std::string line = outcome["time"].asString() + " version " + outcome["version"].asString() + " " +
                     outcome["result"].asString() +
                     (outcome["reason"].asString().empty() ? "" : ": " + outcome["reason"].asString());
  std::cout << "Last firmware upgrade: " << line << std::endl;
  log("reported at start-up: " + line);
  // Reported once; the log keeps the history and the status the last one.
  std::error_code failure;
  // The rename replaces the previous last outcome, so the outcome file is gone and reported only
  // once.
  std::filesystem::rename(path, BlackLib::systemPath(LAST_UPGRADE_FILE), failure);
  if (failure) {
    std::cerr << "Error keeping the upgrade outcome: " << failure.message() << std::endl;
    // Deleted even when it cannot be kept, so it is still reported only once.
    std::remove(path.c_str());
  }
  return outcome;
}

Json::Value FirmwareUpgrade::getLastUpgrade() {
  std::lock_guard<std::mutex> lock(outcomeMutex);
  return readOutcome(BlackLib::systemPath(LAST_UPGRADE_FILE));
}

void FirmwareUpgrade::log(const std::string& message) {
  std::string path = BlackLib::systemPath(LOG_FILE);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::string line = Time().getAsString(false) + " " + message + "\n";
  // One write of a whole line in append mode: attempts never interleave.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (descriptor < 0) {
    std::cerr << "Error writing the upgrade log " << path << ": " << std::strerror(errno) << std::endl;
    return;
  }
  if (::write(descriptor, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::cerr << "Error writing the upgrade log " << path << std::endl;
  }
  ::close(descriptor);
}
