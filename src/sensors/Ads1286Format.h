#ifndef ZEPHYRIX_ADS1286FORMAT_H
#define ZEPHYRIX_ADS1286FORMAT_H

#include <cmath>
#include <cstdint>

// How the analog front end's 12-bit converter presents a conversion. The
// driver decodes with codeFromReceivedBytes and voltsFromCode; the simulated
// board encodes with their inverses, which live here beside them so the two
// directions cannot drift apart.
namespace Ads1286Format {

constexpr double REFERENCE_VOLTS = 2.5;
constexpr int CODE_COUNT = 4096;
constexpr uint16_t MAX_CODE = CODE_COUNT - 1;

// One conversion is one 16-bit word (two bytes, transmit bytes 0xFF). Clocked
// out MSB first, the word holds: bit 15 the sample period, bit 14 the null
// bit (both read 0), bits 13..2 the code MSB first, bits 1..0 the start of the
// code's repeat LSB first (B1, then B2).
constexpr int TRANSFER_BYTES = 2;
constexpr int CODE_SHIFT = 2;

// r0, r1 in receive-buffer order: at 16 bits per word r0 is the low byte.
constexpr uint16_t codeFromReceivedBytes(uint8_t r0, uint8_t r1) {
  return static_cast<uint16_t>(((r1 << 6) & 0x0FC0) | (r0 >> 2));
}

constexpr double voltsFromCode(uint16_t code) { return code * REFERENCE_VOLTS / CODE_COUNT; }

// Inverse of voltsFromCode: the nearest code, held to the converter's range
// (the input saturates at 0 V and at the reference).
inline uint16_t codeFromVolts(double volts) {
  double code = std::round(volts * CODE_COUNT / REFERENCE_VOLTS);
  if (!(code > 0.0)) return 0;
  if (code > MAX_CODE) return MAX_CODE;
  return static_cast<uint16_t>(code);
}

// Inverse of codeFromReceivedBytes: the word the converter clocks out.
constexpr uint16_t wordFromCode(uint16_t code) {
  return static_cast<uint16_t>(((code & MAX_CODE) << CODE_SHIFT) | (((code >> 1) & 1) << 1) | ((code >> 2) & 1));
}

}  // namespace Ads1286Format

#endif
