#include "src/app/FirmwareUpgrade.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "utils/Program.h"
#include "utils/Time.h"

#ifndef ZX_DEBIAN_ARCHITECTURE
#error "ZX_DEBIAN_ARCHITECTURE names the Debian architecture of the build (set by packaging/CMakeLists.txt)"
#endif

const char* const FirmwareUpgrade::PACKAGE_FILE = "/var/lib/zephyrix/upload/firmware.deb";
const char* const FirmwareUpgrade::PENDING_DIRECTORY = "/var/lib/zephyrix";
const char* const FirmwareUpgrade::LOG_FILE = "/var/lib/zephyrix/upgrade.log";
const char* const FirmwareUpgrade::OUTCOME_FILE = "/var/lib/zephyrix/upgrade.outcome";
const char* const FirmwareUpgrade::PRODUCT = "zephyrix";
const char* const FirmwareUpgrade::ARCHITECTURE = ZX_DEBIAN_ARCHITECTURE;
// A fixed unit name: while one install runs, systemd-run refuses a second.
const char* const FirmwareUpgrade::INSTALLER_PREFIX =
    "/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet /usr/lib/zephyrix/install-firmware ";

namespace {

const char* const DPKG_DEB = "/usr/bin/dpkg-deb";
const char* const PENDING_NAME_PATTERN = "firmware-XXXXXX.deb";
const int PENDING_NAME_SUFFIX_LENGTH = 4;  // ".deb"

// The value of "Field: value" in a control file, "" when absent.
std::string controlField(const std::string& control, const std::string& field) {
  std::istringstream lines(control);
  std::string line;
  std::string prefix = field + ":";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = line.substr(prefix.size());
      std::size_t first = value.find_first_not_of(" \t");
      std::size_t last = value.find_last_not_of(" \t\r");
      return first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
  }
  return "";
}

// The first line of a tool's message, for a one-line reason.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

}  // namespace

std::string FirmwareUpgrade::checkPackage(const std::string& path, std::string* version) {
  std::string control;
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
  *version = controlField(control, "Version");
  return "";
}

int FirmwareUpgrade::start(std::string* refusal) {
  static std::mutex oneAttemptAtATime;
  std::lock_guard<std::mutex> guard(oneAttemptAtATime);

  std::string pending;
  std::string version;
  std::string problem = takeUpload(&pending);
  if (problem.empty()) {
    problem = checkPackage(BlackLib::systemPath(pending), &version);
    if (!problem.empty()) {
      std::remove(BlackLib::systemPath(pending).c_str());
    }
  }
  if (!problem.empty()) {
    std::cerr << "Upgrade refused: " << problem << std::endl;
    log("upgrade refused: " + problem);
    if (refusal != nullptr) *refusal = problem;
    return -1;
  }
  std::string command = INSTALLER_PREFIX + pending;
  std::cout << "running command: " << command << std::endl;
  int result = BlackLib::systemActions().startInstaller(command);
  if (result != 0) {
    std::cerr << "dpkg failed.  Returned " << result << std::endl;
    std::remove(BlackLib::systemPath(pending).c_str());
    log("upgrade to " + std::string(PRODUCT) + " " + version + " not started: the installer returned " +
        std::to_string(result));
    if (refusal != nullptr) *refusal = "the installer could not be started (another upgrade may be running)";
    return -1;
  }
  log("upgrade to " + std::string(PRODUCT) + " " + version + " " + ARCHITECTURE + " started: " + command);
  return 0;
}

std::string FirmwareUpgrade::takeUpload(std::string* boardPath) {
  std::string uploaded = BlackLib::systemPath(PACKAGE_FILE);
  std::error_code failure;
  if (!std::filesystem::is_regular_file(uploaded, failure)) {
    return std::string("no firmware package at ") + PACKAGE_FILE;
  }
  std::string directory = BlackLib::systemPath(PENDING_DIRECTORY);
  std::filesystem::create_directories(directory, failure);
  // A name of its own for every attempt: an install still reading an earlier
  // package never sees it replaced.
  std::string pending = directory + "/" + PENDING_NAME_PATTERN;
  int descriptor = ::mkostemps(pending.data(), PENDING_NAME_SUFFIX_LENGTH, O_CLOEXEC);
  if (descriptor < 0) {
    return std::string("cannot create a file in ") + PENDING_DIRECTORY + ": " + std::strerror(errno);
  }
  ::close(descriptor);
  std::filesystem::rename(uploaded, pending, failure);
  if (failure) {
    // The upload slot on a file system of its own: copy instead.
    failure.clear();
    std::filesystem::copy_file(uploaded, pending, std::filesystem::copy_options::overwrite_existing, failure);
    if (!failure) {
      std::filesystem::remove(uploaded, failure);
    }
  }
  if (failure) {
    std::remove(pending.c_str());
    return std::string("cannot move ") + PACKAGE_FILE + " to " + PENDING_DIRECTORY + ": " + failure.message();
  }
  *boardPath = std::string(PENDING_DIRECTORY) + "/" + std::filesystem::path(pending).filename().string();
  return "";
}

void FirmwareUpgrade::reportLastOutcome() {
  std::string path = BlackLib::systemPath(OUTCOME_FILE);
  std::ifstream file(path);
  if (!file) {
    return;
  }
  std::string outcome;
  std::getline(file, outcome);
  file.close();
  std::cout << "Last firmware upgrade: " << outcome << std::endl;
  log("reported at start-up: " + outcome);
  // Reported once; the log keeps the history.
  std::remove(path.c_str());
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
