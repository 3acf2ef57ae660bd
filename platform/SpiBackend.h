#ifndef BLACKLIB_SPIBACKEND_H
#define BLACKLIB_SPIBACKEND_H

#include <string>

namespace BlackLib {

// What BlackSPI needs of an SPI device node: open, the spidev ioctls
// (SPI_IOC_RD_*/SPI_IOC_WR_* and SPI_IOC_MESSAGE(1)) and close, with the
// return conventions of the Linux calls (-1 on failure). Production talks to
// the spidev driver; the simulated board registers an ADC model for its path.
class SpiBackend {
 public:
  virtual ~SpiBackend() = default;
  virtual int open(const std::string& devicePath, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int close(int fd) = 0;
};

// The backend for a device path as BlackSPI names it ("/dev/spidev1.0"):
// the one registered for that path, else the Linux spidev backend.
SpiBackend& spiBackendFor(const std::string& devicePath);

// Registers (or, with nullptr, removes) the backend for a device path. The
// backend is not owned and must outlive every BlackSPI that uses it.
void registerSpiBackend(const std::string& devicePath, SpiBackend* backend);

}  // namespace BlackLib

#endif
