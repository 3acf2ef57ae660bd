/*
 * Simulates a converter behind two eight-input multiplexers as an SPI backend. Test code sets
 * per-channel voltages. At each transfer the address and enable lines are read from the sandbox's
 * GPIO value files, and the selected voltage is converted with Ads1286Format into the receive
 * buffer. open() hands out fake descriptors that ioctl and close check. One mutex guards the
 * voltages, the descriptors and the device properties.
 */
#include "sim/SimAdc.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

#include "sim/SandboxFiles.h"
#include "src/sensors/Ads1286Format.h"

namespace {

std::string valuePath(const std::string& root, int gpio) {
  return root + "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
}

}  // namespace

SimAdc::SimAdc(const std::string& rootDirectory)
    : addressPaths_{valuePath(rootDirectory, ADDRESS0_GPIO), valuePath(rootDirectory, ADDRESS1_GPIO),
                    valuePath(rootDirectory, ADDRESS2_GPIO)},
      mux1EnablePath_(valuePath(rootDirectory, MUX1_ENABLE_GPIO)),
      mux2EnablePath_(valuePath(rootDirectory, MUX2_ENABLE_GPIO)) {}

bool SimAdc::setChannelVoltage(int channel, double volts) {
  if (channel < 0 || channel >= CHANNEL_COUNT) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  channelVolts_[channel] = volts;
  return true;
}

double SimAdc::getChannelVoltage(int channel) const {
  if (channel < 0 || channel >= CHANNEL_COUNT) {
    return 0.0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return channelVolts_[channel];
}

int SimAdc::lineValue(const std::string& path, int fallback) const {
  long long value = 0;
  // Any non-zero content counts as high, so a file holding "5" reads 1.
  return readSandboxInteger(path, value) ? (value != 0 ? 1 : 0) : fallback;
}

double SimAdc::getInputVoltage() const {
  int input = 0;
  for (std::size_t bit = 0; bit < addressPaths_.size(); ++bit) {
    // A0 is bit 0. With A0=1, A1=0 and A2=1 the select is input 5, which is channel 10 on
    // multiplexer 1 and channel 11 on multiplexer 2.
    input |= lineValue(addressPaths_[bit], 0) << bit;
  }
  // An enable line that cannot be read leaves its multiplexer off.
  bool mux1On = lineValue(mux1EnablePath_, 1) == 0;
  bool mux2On = lineValue(mux2EnablePath_, 1) == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  double mux1Volts = channelVolts_[2 * input];
  double mux2Volts = channelVolts_[2 * input + 1];
  if (mux1On && mux2On) return (mux1Volts + mux2Volts) / 2.0;
  if (mux1On) return mux1Volts;
  if (mux2On) return mux2Volts;
  return 0.0;
}

int SimAdc::open(const std::string&, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Descriptors count up from FIRST_DESCRIPTOR and are never reused, so a closed one stays
  // invalid.
  int descriptor = nextDescriptor_++;
  openDescriptors_.insert(descriptor);
  return descriptor;
}

int SimAdc::close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (openDescriptors_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int SimAdc::ioctl(int fd, unsigned long request, void* argument) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (openDescriptors_.count(fd) == 0 || argument == nullptr) {
      // An unknown descriptor takes precedence: it reports EBADF even when the argument is also
      // null.
      errno = openDescriptors_.count(fd) == 0 ? EBADF : EFAULT;
      return -1;
    }
    if (request == SPI_IOC_RD_BITS_PER_WORD) {
      *static_cast<uint8_t*>(argument) = bitsPerWord_;
      return 0;
    }
    if (request == SPI_IOC_RD_MODE) {
      *static_cast<uint8_t*>(argument) = mode_;
      return 0;
    }
    if (request == SPI_IOC_RD_MAX_SPEED_HZ) {
      *static_cast<uint32_t*>(argument) = maxSpeedHz_;
      return 0;
    }
    if (request == SPI_IOC_WR_BITS_PER_WORD) {
      bitsPerWord_ = *static_cast<uint8_t*>(argument);
      return 0;
    }
    if (request == SPI_IOC_WR_MODE) {
      mode_ = *static_cast<uint8_t*>(argument);
      return 0;
    }
    if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
      maxSpeedHz_ = *static_cast<uint32_t*>(argument);
      return 0;
    }
  }
  // The transfer runs outside the lock because transfer() and getInputVoltage() take it
  // themselves, and std::mutex is not recursive.
  if (request == SPI_IOC_MESSAGE(1)) {
    return transfer(argument);
  }
  errno = EINVAL;
  return -1;
}

int SimAdc::transfer(void* argument) {
  const auto* message = static_cast<const struct spi_ioc_transfer*>(argument);
  uint8_t bits = message->bits_per_word;
  // A per-message word size of 0 falls back to the device's current setting.
  if (bits == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    bits = bitsPerWord_;
  }
  auto* received = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(message->rx_buf));
  if (received != nullptr && message->len > 0) {
    // One conversion per transfer; clocks beyond the first word read 0.
    std::memset(received, 0, message->len);
    uint16_t word = Ads1286Format::wordFromCode(Ads1286Format::codeFromVolts(getInputVoltage()));
    uint8_t high = static_cast<uint8_t>(word >> 8);
    uint8_t low = static_cast<uint8_t>(word & 0xFF);
    // At 16 bits the low byte goes first; otherwise the high byte does. A one-byte transfer
    // receives only that first byte.
    received[0] = bits == 16 ? low : high;
    if (message->len >= static_cast<uint32_t>(Ads1286Format::TRANSFER_BYTES)) {
      received[1] = bits == 16 ? high : low;
    }
  }
  // Reports the whole length as transferred, even when there is no receive buffer and so no data.
  return static_cast<int>(message->len);
}
