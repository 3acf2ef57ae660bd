/*
 * Finds the device-tree directories under the devices directory by name prefix when a BlackCore is
 * built, falls back to default numbered names and flags each fallback in coreErrors_.
 * searchDirectory does every lookup: it scans one directory and returns the first non-hidden entry
 * whose name contains the needle. searchDirectoryOcp reuses it below the ocp directory found at
 * construction, so it relies on ocpName_ being set first.
 */
#include "hal/BlackCore.h"

#include <dirent.h>

#include "platform/SystemRoot.h"

namespace BlackLib {

namespace {
const char* const DEVICES_DIRECTORY = "/sys/devices/";
}  // namespace

BlackCore::BlackCore() {
  // With no matching entry this becomes e.g. "bone_capemgr.8" and capeMgrError is set; the slots
  // path below is then built from that default name.
  capeMgrName_ = findDeviceDirectory("bone_capemgr.", DEFAULT_CAPE_MGR_NUMBER, coreErrors_.capeMgrError);
  ocpName_ = findDeviceDirectory("ocp.", DEFAULT_OCP_NUMBER, coreErrors_.ocpError);
  slotsFilePath_ = std::string(DEVICES_DIRECTORY) + capeMgrName_ + "/slots";
}

std::string BlackCore::findDeviceDirectory(const std::string& prefix, const char* defaultNumber, bool& notFound) {
  std::string found = searchDirectory(DEVICES_DIRECTORY, prefix);
  notFound = found == SEARCH_DIR_NOT_FOUND;
  return notFound ? prefix + defaultNumber : found;
}

std::string BlackCore::searchDirectory(const std::string& directory, const std::string& needle) {
  DIR* opened = ::opendir(systemPath(directory).c_str());
  if (opened == nullptr) {
    return SEARCH_DIR_NOT_FOUND;
  }
  std::string found = SEARCH_DIR_NOT_FOUND;
  // The 64-bit entry reader: a 32-bit build's plain readdir fails with
  // EOVERFLOW on file systems that hand out 64-bit directory offsets.
  while (struct dirent64* entry = ::readdir64(opened)) {
    std::string name = entry->d_name;
    // A substring match, so a needle such as "ocp." also matches a longer name containing it; the
    // first such entry in readdir order wins.
    if (!name.empty() && name.front() != '.' && name.find(needle) != std::string::npos) {
      found = name;
      break;
    }
  }
  ::closedir(opened);
  return found;
}

std::string BlackCore::searchDirectoryOcp(ocpSearch which) const {
  std::string directory = std::string(DEVICES_DIRECTORY) + ocpName_ + "/";
  switch (which) {
    case ADC_helper:
      return searchDirectory(directory, "helper.");
    case PWM_P8_13:
      return searchDirectory(directory, "pwm_test_P8_13.");
    case PWM_P8_19:
      return searchDirectory(directory, "pwm_test_P8_19.");
    case PWM_P9_14:
      return searchDirectory(directory, "pwm_test_P9_14.");
    case PWM_P9_16:
      return searchDirectory(directory, "pwm_test_P9_16.");
    case PWM_P9_21:
      return searchDirectory(directory, "pwm_test_P9_21.");
    case PWM_P9_22:
      return searchDirectory(directory, "pwm_test_P9_22.");
    case PWM_P9_42:
      return searchDirectory(directory, "pwm_test_P9_42.");
    case SPI0:
      return searchDirectory(directory + DEFAULT_SPI0_PINMUX + ".spi/spi_master/", "spi");
    case SPI1:
      return searchDirectory(directory + DEFAULT_SPI1_PINMUX + ".spi/spi_master/", "spi");
  }
  return SEARCH_DIR_NOT_FOUND;
}

}  // namespace BlackLib
