#ifndef BLACKLIB_BLACKCORE_H
#define BLACKLIB_BLACKCORE_H

#include <string>

#include "hal/BlackDefinitions.h"

namespace BlackLib {

struct errorCore {
  bool capeMgrError = false;  // no "bone_capemgr." entry; the default name is used
  bool ocpError = false;      // no "ocp." entry; the default name is used
};

// Locates the cape manager and the on-chip peripheral (ocp) directories under
// "/sys/devices/". Every peripheral class derives from it (virtually, through
// its core class); the device-tree overlays are loaded by the system, so this
// layer only finds their directories and never writes the slots file.
class BlackCore {
 public:
  enum ocpSearch {
    ADC_helper = 0,
    PWM_P8_13 = 1,
    PWM_P8_19 = 2,
    PWM_P9_14 = 3,
    PWM_P9_16 = 4,
    PWM_P9_21 = 5,
    PWM_P9_22 = 6,
    PWM_P9_42 = 7,
    SPI0 = 8,
    SPI1 = 9
  };

  BlackCore();
  virtual ~BlackCore() = default;

  const std::string& getCapeMgrName() const { return capeMgrName_; }
  const std::string& getOcpName() const { return ocpName_; }
  const std::string& getSlotsFilePath() const { return slotsFilePath_; }
  const errorCore& getCoreErrors() const { return coreErrors_; }

 protected:
  // Name of the first entry of the directory (in directory order, hidden
  // entries skipped) that contains the needle; SEARCH_DIR_NOT_FOUND when none
  // does or the directory cannot be opened.
  static std::string searchDirectory(const std::string& directory, const std::string& needle);
  // The entry for `which` under the ocp directory (for SPI0/SPI1 under the
  // SPI master's directory).
  std::string searchDirectoryOcp(ocpSearch which) const;

 private:
  // The devices entry containing prefix, else prefix + defaultNumber with notFound set.
  static std::string findDeviceDirectory(const std::string& prefix, const char* defaultNumber, bool& notFound);

  errorCore coreErrors_;
  std::string capeMgrName_;
  std::string ocpName_;
  std::string slotsFilePath_;
};

}  // namespace BlackLib

#endif
