#ifndef ZEPHYRIX_SIM_SIMBOARD_H
#define ZEPHYRIX_SIM_SIMBOARD_H

#include <string>
#include <vector>

#include "hal/BlackDefinitions.h"
#include "sim/SimAdc.h"
#include "sim/SimAddressLookup.h"
#include "sim/SimWirelessAdapter.h"

// The controller board as a sandbox directory: the sysfs tree and device
// nodes the kernel would present, with the analog front end answering on the
// SPI device. The board I/O layer runs unchanged over it once the system root
// points at the sandbox (BlackLib::setSystemRoot(getRootDirectory())), which
// the user of this class does. The sandbox files are plain files: a value file
// reads what the controller or this class wrote last. Every pin the product
// uses is laid out as exported; writing the export or unexport file changes
// nothing. The data directory of the web content and the card's /media are
// there too, empty, and so are the network configuration directories. The
// wired and the wireless interface have their MAC address files
// (ETH0_MAC_ADDRESS, WLAN0_MAC_ADDRESS) and no IPv4 address until one is set;
// the wireless adapter is absent until a test fits it.
//
// The board must outlive every BlackSPI opened on its SPI device.
class SimBoard {
 public:
  static const char* const SPI_DEVICE_PATH;      // "/dev/spidev1.0"
  static const char* const CAPE_MANAGER_PATH;    // "/sys/devices/bone_capemgr.9"
  static const char* const OCP_PATH;             // "/sys/devices/ocp.3"
  static const std::vector<int>& gpioNumbers();  // every GPIO the product uses
  static const char* const ETH0_MAC_ADDRESS;
  static const char* const WLAN0_MAC_ADDRESS;

  // Lays out the tree under rootDirectory (created if missing) and registers
  // the analog front end as the backend of SPI_DEVICE_PATH and its interface
  // addresses as the address lookup, and its wireless adapter. Throws
  // std::runtime_error when the tree cannot be made.
  explicit SimBoard(const std::string& rootDirectory);
  // Unregisters what it registered (what is still this board's).
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  const std::string& getRootDirectory() const { return rootDirectory_; }
  // The sandbox file that stands for an absolute path of the board.
  std::string sandboxPath(const std::string& absolutePath) const { return rootDirectory_ + absolutePath; }

  // Analog inputs by AnalogInput channel (0..15); false outside that range.
  bool setChannelVoltage(int channel, double volts);
  double getChannelVoltage(int channel) const;

  // A pin's value file as a number (an output the controller drives); -1
  // when it cannot be read.
  int getGpioValue(int gpio) const;
  // "in" or "out" as the controller set it; empty when unreadable.
  std::string getGpioDirection(int gpio) const;
  // Drives an input pin (0 or 1); false for a pin the product does not use.
  bool setGpioValue(int gpio, int value);

  // The PWM test device files of P9_14 and P9_16 (nanoseconds); -1 when
  // unreadable or for another pin.
  long long getPwmPeriodInNanoseconds(BlackLib::pwmName pin) const;
  long long getPwmDutyInNanoseconds(BlackLib::pwmName pin) const;
  bool isPwmRunning(BlackLib::pwmName pin) const;

  // The count in the eQEP2 driver's position file (two counts per pulse of
  // the flow meter; the controller reads half of it).
  bool setEqepPosition(long long count);
  // False when the file cannot be read.
  bool getEqepPosition(long long* count) const;

  // The IPv4 address the board's interface ("eth0", "wlan0") has; "" for
  // none.
  void setInterfaceAddress(const std::string& interfaceName, const std::string& dotted);

  SimAdc& getAdc() { return adc_; }
  SimWirelessAdapter& getWirelessAdapter() { return wirelessAdapter_; }

 private:
  std::string gpioPath(int gpio, const char* file) const;
  // The sandbox directory of a pin's PWM test device; empty for other pins.
  std::string pwmDirectory(BlackLib::pwmName pin) const;
  void layOut() const;

  std::string rootDirectory_;
  SimAdc adc_;
  SimAddressLookup addressLookup_;
  SimWirelessAdapter wirelessAdapter_;
};

#endif
