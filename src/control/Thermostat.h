#ifndef ZEPHYRIX_THERMOSTAT_H
#define ZEPHYRIX_THERMOSTAT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "src/sensors/Sensor.h"

namespace BlackLib {
class BlackGPIO;
}

// A zone thermostat contact (Z1..Z4). The contact is sampled every pass of
// the sampling thread; the zone calls for heat while any of the last
// SAMPLE_SIZE samples saw it closed, which debounces the contact and holds a
// call for SAMPLE_SIZE passes after it opens.
class Thermostat : public Sensor {
 public:
  static constexpr int SAMPLE_SIZE = 64;

  Thermostat(BlackLib::BlackGPIO* gpio, const std::string& name);
  Thermostat(const Thermostat&) = delete;
  Thermostat& operator=(const Thermostat&) = delete;

  // A closed contact pulls the line low.
  bool isClosed() const;
  bool isOpen() const { return !isClosed(); }

  // Takes one sample into the ring. Called by the sampling thread only.
  void doSample();
  bool isActive() const;

  // 1.0 when active, else 0.0.
  float getValue() override;
  // "ON" when active, else "OFF".
  std::string getValueAsString() const;

 private:
  BlackLib::BlackGPIO* gpio_;
  // The ring of the last 64 samples as one bit per slot (set = closed), so
  // the sampling thread updates it and the control and status threads read
  // it with single atomic operations and no lock in the 10 ms loop.
  std::atomic<std::uint64_t> samples_{0};
  // Samples taken so far, modulo 2^32: unsigned, so it wraps instead of
  // overflowing on a controller that runs for years, and 2^32 is a multiple
  // of SAMPLE_SIZE, so the slot sequence runs on without a jump.
  std::atomic<std::uint32_t> sampleCounter_{0};
};

#endif
