#ifndef BLACKLIB_BLACKSPI_H
#define BLACKLIB_BLACKSPI_H

#include <atomic>
#include <cstdint>
#include <string>

#include "hal/BlackCore.h"

namespace BlackLib {

class SpiBackend;

struct BlackSpiProperties {
  uint8_t spiBitsPerWord = 0;
  uint8_t spiMode = 0;
  uint32_t spiSpeed = 0;  // Hz
};

struct errorSPI {
  std::atomic<bool> openError{false};
  std::atomic<bool> closeError{false};
  std::atomic<bool> transferError{false};
  std::atomic<bool> modeError{false};
  std::atomic<bool> speedError{false};
  std::atomic<bool> bitSizeError{false};
};

// One spidev device node ("/dev/spidevB.C"). The node stays open from open()
// until close() or destruction; its open, ioctls and close go through the SPI
// backend registered for the node's path. Calls on one object must not
// overlap (the analog input's lock serialises the ADC's link).
class BlackSPI : virtual public BlackCore {
 public:
  BlackSPI(spiName name, uint8_t bitsPerWord, uint8_t mode, uint32_t speedHz);
  ~BlackSPI() override;
  BlackSPI(const BlackSPI&) = delete;
  BlackSPI& operator=(const BlackSPI&) = delete;

  // Opens the node (flags: an or-ed combination of openMode) and applies the
  // constructor's bits per word, speed and mode. False only when the node
  // cannot be opened; a property the device refuses leaves the device's own
  // properties in force (see getCurrentProperties).
  bool open(unsigned int flags);
  bool close();
  bool isOpen() const { return isOpenFlag_; }

  // One full-duplex transfer of size bytes. readBuffer receives the bytes
  // only when the transfer succeeded.
  bool transfer(uint8_t* writeBuffer, uint8_t* readBuffer, uint32_t size, uint16_t delayMicroseconds);

  const std::string& getPortName() const { return spiPortPath_; }
  const BlackSpiProperties& getConstructorProperties() const { return constructorProperties_; }
  // What the device reported when opened.
  const BlackSpiProperties& getDefaultProperties() const { return defaultProperties_; }
  // What transfers use.
  const BlackSpiProperties& getCurrentProperties() const { return currentProperties_; }
  const errorSPI& getSpiErrors() const { return spiErrors_; }

 private:
  bool applyConstructorProperties();

  BlackSpiProperties constructorProperties_;
  BlackSpiProperties defaultProperties_;
  BlackSpiProperties currentProperties_;
  errorSPI spiErrors_;
  std::string spiPortPath_;
  int spiFD_ = -1;
  bool isOpenFlag_ = false;
  SpiBackend* backend_ = nullptr;  // the backend the node was opened through
};

}  // namespace BlackLib

#endif
