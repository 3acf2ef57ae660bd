#ifndef ZEPHYRIX_ADS1286_H
#define ZEPHYRIX_ADS1286_H

#include <cstdint>

namespace BlackLib {
class BlackSPI;
}

// The 12-bit serial ADC every analog input reaches through the multiplexers.
class Ads1286 {
 public:
  // Opens the SPI device for reading and writing. Without its ADC the
  // controller cannot see a single sensor, so a device that cannot be opened
  // ends the process with status 1.
  explicit Ads1286(BlackLib::BlackSPI* spi);
  virtual ~Ads1286() = default;
  Ads1286(const Ads1286&) = delete;
  Ads1286& operator=(const Ads1286&) = delete;

  // One conversion of whatever input is selected, 0 ... 4095.
  uint16_t read();
  void readWord(uint16_t* out);

 private:
  BlackLib::BlackSPI* spi_;
};

#endif
