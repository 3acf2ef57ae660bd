/*
 * Opens a spidev node through a backend chosen per path, applies the word size, speed and mode
 * given at construction, and runs full-duplex transfers. The constructor only records the path and
 * the wanted properties; open does the device work and must come before transfer.
 * currentProperties_ holds what transfer puts into each message: the constructor values when all
 * three settings were accepted, otherwise those read back from the device.
 */
#include "hal/BlackSPI.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/SpiBackend.h"
#include "platform/SystemRoot.h"

namespace BlackLib {

BlackSPI::BlackSPI(spiName name, uint8_t bitsPerWord, uint8_t mode, uint32_t speedHz) {
  // Example: SPI1_1 (3) gives chip 1 and bus 1, so /dev/spidev1.1.
  int chipNumber = name % 2;
  int busNumber = (name - chipNumber) / 2;
  constructorProperties_.spiBitsPerWord = bitsPerWord;
  constructorProperties_.spiMode = mode;
  constructorProperties_.spiSpeed = speedHz;
  spiPortPath_ = "/dev/spidev" + std::to_string(busNumber) + "." + std::to_string(chipNumber);
  std::cout << "spiPortPath =" << spiPortPath_ << std::endl;
}

BlackSPI::~BlackSPI() { close(); }

bool BlackSPI::open(unsigned int flags) {
  // Reopening closes the current descriptor first, so one object never holds two.
  if (isOpenFlag_) {
    close();
  }
  int openFlags = O_RDONLY;
  if (flags & WriteOnly) openFlags |= O_WRONLY;
  if (flags & ReadWrite) openFlags |= O_RDWR;
  if (flags & Append) openFlags |= O_APPEND;
  if (flags & Truncate) openFlags |= O_TRUNC;
  if (flags & NonBlock) openFlags |= O_NONBLOCK;
  // The node must not leak into the shell commands the controller starts.
  openFlags |= O_CLOEXEC;

  backend_ = &spiBackendFor(spiPortPath_);
  spiFD_ = backend_->open(systemPath(spiPortPath_), openFlags);
  if (spiFD_ < 0) {
    spiErrors_.openError = true;
    // On failure isOpenFlag_ stays false, so close and transfer treat the object as closed.
    backend_ = nullptr;
    return false;
  }
  spiErrors_.openError = false;
  isOpenFlag_ = true;

  backend_->ioctl(spiFD_, SPI_IOC_RD_BITS_PER_WORD, &defaultProperties_.spiBitsPerWord);
  backend_->ioctl(spiFD_, SPI_IOC_RD_MODE, &defaultProperties_.spiMode);
  backend_->ioctl(spiFD_, SPI_IOC_RD_MAX_SPEED_HZ, &defaultProperties_.spiSpeed);
  currentProperties_ = applyConstructorProperties() ? constructorProperties_ : defaultProperties_;
  return true;
}

bool BlackSPI::applyConstructorProperties() {
  BlackSpiProperties wanted = constructorProperties_;
  spiErrors_.bitSizeError = backend_->ioctl(spiFD_, SPI_IOC_WR_BITS_PER_WORD, &wanted.spiBitsPerWord) < 0;
  // Settings are tried in the order bits, speed, mode and stop at the first refusal; the flags of
  // the untried ones keep their earlier values.
  if (spiErrors_.bitSizeError) return false;
  spiErrors_.speedError = backend_->ioctl(spiFD_, SPI_IOC_WR_MAX_SPEED_HZ, &wanted.spiSpeed) < 0;
  if (spiErrors_.speedError) return false;
  spiErrors_.modeError = backend_->ioctl(spiFD_, SPI_IOC_WR_MODE, &wanted.spiMode) < 0;
  return !spiErrors_.modeError;
}

bool BlackSPI::close() {
  if (!isOpenFlag_) {
    return true;
  }
  spiErrors_.closeError = backend_->close(spiFD_) < 0;
  // State is reset even when the backend close fails, so a new open can follow either way.
  spiFD_ = -1;
  isOpenFlag_ = false;
  backend_ = nullptr;
  return !spiErrors_.closeError;
}

bool BlackSPI::transfer(uint8_t* writeBuffer, uint8_t* readBuffer, uint32_t size, uint16_t delayMicroseconds) {
  if (!isOpenFlag_) {
    spiErrors_.openError = true;
    spiErrors_.transferError = true;
    return false;
  }
  std::vector<uint8_t> received(size, 0);
  struct spi_ioc_transfer message {};
  message.tx_buf = reinterpret_cast<uintptr_t>(writeBuffer);
  message.rx_buf = reinterpret_cast<uintptr_t>(received.data());
  message.len = size;
  message.delay_usecs = delayMicroseconds;
  message.speed_hz = currentProperties_.spiSpeed;
  message.bits_per_word = currentProperties_.spiBitsPerWord;
  if (backend_->ioctl(spiFD_, SPI_IOC_MESSAGE(1), &message) < 0) {
    spiErrors_.transferError = true;
    return false;
  }
  spiErrors_.transferError = false;
  // Data is received into a scratch buffer and copied out only after success, so readBuffer is
  // left untouched on failure and may be null to discard the input.
  if (readBuffer != nullptr) {
    std::copy(received.begin(), received.end(), readBuffer);
  }
  return true;
}

}  // namespace BlackLib
