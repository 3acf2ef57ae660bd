#ifndef ZEPHYRIX_SIM_SIMADC_H
#define ZEPHYRIX_SIM_SIMADC_H

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/SpiBackend.h"

// The analog front end of the simulated board: the sixteen multiplexer inputs
// and the 12-bit converter behind them, answering on the SPI backend seam.
// Like the real chip it converts whatever the multiplexers put on its input at
// the moment of the transfer: the address lines (GPIO 30, 60, 31 = A0, A1, A2)
// and the active-low enables (GPIO 65 for multiplexer 1, GPIO 22 for
// multiplexer 2) are read from the sandbox's value files. Channel 2k is input
// k of multiplexer 1, channel 2k+1 input k of multiplexer 2.
//
// With neither multiplexer enabled the converter input is taken as 0 V (the
// input has nothing driving it and settles low). With both enabled, two equal
// on-resistances join the two inputs: the converter sees their mean.
class SimAdc : public BlackLib::SpiBackend {
 public:
  static const int CHANNEL_COUNT = 16;
  static const int ADDRESS0_GPIO = 30;
  static const int ADDRESS1_GPIO = 60;
  static const int ADDRESS2_GPIO = 31;
  static const int MUX1_ENABLE_GPIO = 65;
  static const int MUX2_ENABLE_GPIO = 22;

  // rootDirectory: the sandbox whose "/sys/class/gpio" holds the select lines.
  explicit SimAdc(const std::string& rootDirectory);

  // False for a channel outside 0..15.
  bool setChannelVoltage(int channel, double volts);
  // 0 for a channel outside 0..15.
  double getChannelVoltage(int channel) const;
  // The voltage at the converter's input for the select lines as they are now.
  double getInputVoltage() const;

  // spidev's side: the read and write property ioctls and one-message
  // transfers. The device starts at 8 bits per word, mode 0, 500 kHz. At 16
  // bits per word a conversion arrives as one little-endian word (low byte
  // first); at any other word size byte by byte, MSB first.
  int open(const std::string& devicePath, int flags) override;
  int ioctl(int fd, unsigned long request, void* argument) override;
  int close(int fd) override;

 private:
  static const int FIRST_DESCRIPTOR = 1000;

  // Value of a select line; fallback when its file cannot be read.
  int lineValue(const std::string& path, int fallback) const;
  int transfer(void* argument);

  mutable std::mutex mutex_;
  std::array<double, CHANNEL_COUNT> channelVolts_{};
  std::set<int> openDescriptors_;
  int nextDescriptor_ = FIRST_DESCRIPTOR;
  uint8_t bitsPerWord_ = 8;
  uint8_t mode_ = 0;
  uint32_t maxSpeedHz_ = 500000;
  std::array<std::string, 3> addressPaths_;
  std::string mux1EnablePath_;
  std::string mux2EnablePath_;
};

#endif
