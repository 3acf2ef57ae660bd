/*
 * Builds a sandbox directory that mimics the board's sysfs tree and device nodes, and reads and
 * writes its value files for tests. The constructor lays out the files first. It then installs its
 * ADC as the SPI backend, and its address lookup and wireless adapter, into BlackLib's global
 * hooks. The destructor removes each hook only if it still points at this board, so a later
 * board's registrations survive. Accessors build paths from rootDirectory_ through sandboxPath and
 * use the helpers that read a first token or replace a file by rename.
 */
#include "sim/SimBoard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/SandboxFiles.h"
#include "utils/AtomicFile.h"

const char* const SimBoard::SPI_DEVICE_PATH = "/dev/spidev1.0";
const char* const SimBoard::CAPE_MANAGER_PATH = "/sys/devices/bone_capemgr.9";
const char* const SimBoard::OCP_PATH = "/sys/devices/ocp.3";
// Locally administered addresses: no real adapter has them.
const char* const SimBoard::ETH0_MAC_ADDRESS = "02:5a:58:00:00:01";
const char* const SimBoard::WLAN0_MAC_ADDRESS = "02:5a:58:00:00:02";

namespace {

const char* const GPIO_DIRECTORY = "/sys/class/gpio";
const char* const EQEP2_POSITION = "/48304000.epwmss/48304180.eqep/position";
const char* const PWM_P9_14_DIRECTORY = "/pwm_test_P9_14.12";
const char* const PWM_P9_16_DIRECTORY = "/pwm_test_P9_16.13";
// The period the PWM test devices start with.
const char* const PWM_DEFAULT_PERIOD = "500000\n";

// Stripping trailing slashes keeps sandboxPath from doubling a slash: "/tmp/sb/" plus "/sys"
// becomes "/tmp/sb/sys".
std::string withoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Lays a file out afresh, with none of the new copies an earlier run killed
// in the middle of a change left beside it.
void createFile(const std::string& path, const std::string& content) {
  // Parent directories are created first, so a path deep in the tree needs no separate directory
  // step.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  AtomicFile::removeLeftovers(path);
  // Truncating overwrites any value an earlier run left, so each board starts from the laid-out
  // defaults.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    throw std::runtime_error("cannot create " + path);
  }
}

}  // namespace

const std::vector<int>& SimBoard::gpioNumbers() {
  static const std::vector<int> numbers{30, 60, 31, 65, 22, 115, 66, 67, 69, 45, 68, 23, 26, 47, 46, 27, 49, 48};
  return numbers;
}

SimBoard::SimBoard(const std::string& rootDirectory)
    : rootDirectory_(withoutTrailingSlashes(rootDirectory)), adc_(rootDirectory_) {
  // The tree is laid out before any hook is installed, so a throw from layOut leaves BlackLib's
  // registrations untouched.
  layOut();
  BlackLib::registerSpiBackend(SPI_DEVICE_PATH, &adc_);
  BlackLib::setAddressLookup(&addressLookup_);
  BlackLib::setWirelessAdapter(&wirelessAdapter_);
}

SimBoard::~SimBoard() {
  if (&BlackLib::spiBackendFor(SPI_DEVICE_PATH) == &adc_) {
    BlackLib::registerSpiBackend(SPI_DEVICE_PATH, nullptr);
  }
  if (&BlackLib::addressLookup() == &addressLookup_) {
    BlackLib::setAddressLookup(nullptr);
  }
  if (BlackLib::installedWirelessAdapter() == &wirelessAdapter_) {
    BlackLib::setWirelessAdapter(nullptr);
  }
}

void SimBoard::layOut() const {
  createFile(sandboxPath(GPIO_DIRECTORY) + "/export", "");
  createFile(sandboxPath(GPIO_DIRECTORY) + "/unexport", "");
  // Contact inputs have pull-ups on the board: with nothing closed they read
  // high (thermostats and options open, S1 released). Outputs start low.
  static const std::vector<int> outputs{30, 60, 31, 65, 22, 66, 67, 69};
  // The address and enable outputs start at 0, which leaves both active-low multiplexer enables
  // (65 and 22) on. All other pins read 1. Every direction starts as "in" until the controller
  // writes it.
  for (int gpio : gpioNumbers()) {
    bool isOutput = std::find(outputs.begin(), outputs.end(), gpio) != outputs.end();
    createFile(gpioPath(gpio, "value"), isOutput ? "0\n" : "1\n");
    createFile(gpioPath(gpio, "direction"), "in\n");
  }
  createFile(sandboxPath(CAPE_MANAGER_PATH) + "/slots", "");
  for (BlackLib::pwmName pin : {BlackLib::P9_14, BlackLib::P9_16}) {
    std::string directory = pwmDirectory(pin);
    createFile(directory + "/period", PWM_DEFAULT_PERIOD);
    createFile(directory + "/duty", "0\n");
    createFile(directory + "/run", "1\n");
    createFile(directory + "/polarity", "0\n");
  }
  createFile(sandboxPath(OCP_PATH) + EQEP2_POSITION, "0\n");
  // The device node is only an empty file; conversions come from adc_, which is registered under
  // the same path.
  createFile(sandboxPath(SPI_DEVICE_PATH), "");
  // The board's image has the web data directory and a card on /media.
  for (const char* directory : {"/var/www/data", "/media"}) {
    std::filesystem::create_directories(sandboxPath(directory));
  }
  // The kernel's MAC address files, and the directories of the network
  // configuration the controller writes.
  createFile(sandboxPath("/sys/class/net/eth0/address"), std::string(ETH0_MAC_ADDRESS) + "\n");
  createFile(sandboxPath("/sys/class/net/wlan0/address"), std::string(WLAN0_MAC_ADDRESS) + "\n");
  for (const char* directory : {"/etc/network", "/etc/wpa_supplicant"}) {
    std::filesystem::create_directories(sandboxPath(directory));
  }
}

void SimBoard::setInterfaceAddress(const std::string& interfaceName, const std::string& dotted) {
  addressLookup_.setAddress(interfaceName, dotted);
}

std::string SimBoard::gpioPath(int gpio, const char* file) const {
  return sandboxPath(GPIO_DIRECTORY) + "/gpio" + std::to_string(gpio) + "/" + file;
}

std::string SimBoard::pwmDirectory(BlackLib::pwmName pin) const {
  switch (pin) {
    case BlackLib::P9_14:
      return sandboxPath(OCP_PATH) + PWM_P9_14_DIRECTORY;
    case BlackLib::P9_16:
      return sandboxPath(OCP_PATH) + PWM_P9_16_DIRECTORY;
    default:
      return "";
  }
}

bool SimBoard::setChannelVoltage(int channel, double volts) { return adc_.setChannelVoltage(channel, volts); }

double SimBoard::getChannelVoltage(int channel) const { return adc_.getChannelVoltage(channel); }

int SimBoard::getGpioValue(int gpio) const {
  long long value = 0;
  // Returns the raw number, so a file written as "5" reads 5, not 1. Only an unreadable or
  // unparsable file gives -1.
  return readSandboxInteger(gpioPath(gpio, "value"), value) ? static_cast<int>(value) : -1;
}

std::string SimBoard::getGpioDirection(int gpio) const {
  std::string direction;
  return readSandboxToken(gpioPath(gpio, "direction"), direction) ? direction : "";
}

bool SimBoard::setGpioValue(int gpio, int value) {
  const std::vector<int>& used = gpioNumbers();
  // A pin outside gpioNumbers is refused before any file is touched.
  if (std::find(used.begin(), used.end(), gpio) == used.end()) {
    return false;
  }
  // Any non-zero value is written as 1. The file is replaced by rename, so a concurrent reader
  // sees either the old value or the new one, whole.
  return replaceSandboxFile(gpioPath(gpio, "value"), value != 0 ? "1\n" : "0\n");
}

long long SimBoard::getPwmPeriodInNanoseconds(BlackLib::pwmName pin) const {
  long long period = -1;
  std::string directory = pwmDirectory(pin);
  // Gives -1 both for a pin other than P9_14 and P9_16 and for an unreadable or unparsable file.
  return !directory.empty() && readSandboxInteger(directory + "/period", period) ? period : -1;
}

long long SimBoard::getPwmDutyInNanoseconds(BlackLib::pwmName pin) const {
  long long duty = -1;
  std::string directory = pwmDirectory(pin);
  return !directory.empty() && readSandboxInteger(directory + "/duty", duty) ? duty : -1;
}

bool SimBoard::isPwmRunning(BlackLib::pwmName pin) const {
  long long run = 0;
  std::string directory = pwmDirectory(pin);
  // Only a run file holding exactly 1 counts as running; 0, 2 or an unreadable file give false.
  return !directory.empty() && readSandboxInteger(directory + "/run", run) && run == 1;
}

bool SimBoard::setEqepPosition(long long count) {
  // Written in decimal with a trailing newline, the same form layOut uses. Negative counts are
  // written as given.
  return replaceSandboxFile(sandboxPath(OCP_PATH) + EQEP2_POSITION, std::to_string(count) + "\n");
}

bool SimBoard::getEqepPosition(long long* count) const {
  // count must not be null; it is left unchanged when the read fails.
  return readSandboxInteger(sandboxPath(OCP_PATH) + EQEP2_POSITION, *count);
}
