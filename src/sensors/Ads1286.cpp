#include "src/sensors/Ads1286.h"

#include <cstdlib>
#include <iostream>

#include "hal/BlackSPI.h"

Ads1286::Ads1286(BlackLib::BlackSPI* spi) : spi_(spi) {
  if (!spi_->open(BlackLib::ReadWrite)) {
    std::cout << "SPI DEVICE CAN'T OPEN.;" << std::endl;
    std::exit(1);
  }
}

uint16_t Ads1286::read() {
  uint16_t code = 0;
  readWord(&code);
  return code;
}

void Ads1286::readWord(uint16_t* out) {
  uint8_t transmit[2] = {0xFF, 0xFF};
  // A failed transfer leaves the buffer as it was: the conversion reads 0.
  uint8_t receive[2] = {0x00, 0x00};
  spi_->transfer(transmit, receive, sizeof receive, 0);
  *out = codeFromReceivedBytes(receive[0], receive[1]);
}

uint16_t Ads1286::codeFromReceivedBytes(uint8_t r0, uint8_t r1) {
  // Bits 13 ... 2 of the received word; r0 is its low byte.
  return static_cast<uint16_t>(((r1 << 6) & 0x0FC0) | (r0 >> 2));
}
