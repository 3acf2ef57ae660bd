/*
 * Reads conversion codes from the device behind spi_. The constructor opens the bus and ends the
 * process if it cannot; each read clocks TRANSFER_BYTES bytes and turns the two received bytes
 * into a code through Ads1286Format.
 */
#include "src/sensors/Ads1286.h"

#include <cstdlib>
#include <iostream>

#include "hal/BlackSPI.h"
#include "src/sensors/Ads1286Format.h"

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
  uint8_t transmit[Ads1286Format::TRANSFER_BYTES] = {0xFF, 0xFF};
  // A failed transfer leaves the buffer as it was: the conversion reads 0.
  uint8_t receive[Ads1286Format::TRANSFER_BYTES] = {0x00, 0x00};
  spi_->transfer(transmit, receive, Ads1286Format::TRANSFER_BYTES, 0);
  *out = Ads1286Format::codeFromReceivedBytes(receive[0], receive[1]);
}
