/*
 * Debounces a zone contact through a 64-bit ring: doSample writes the contact's state into the bit
 * chosen by a wrapping counter, and every reader only tests whether any bit is set.
 */
#include "src/control/Thermostat.h"

#include "hal/BlackGPIO.h"

static_assert(Thermostat::SAMPLE_SIZE == 64, "the sample ring is one 64-bit word");

Thermostat::Thermostat(BlackLib::BlackGPIO* gpio, const std::string& name) : Sensor(name), gpio_(gpio) {}

bool Thermostat::isClosed() const { return gpio_->getNumericValue() == 0; }

void Thermostat::doSample() {
  // Example: counter 69 selects slot 5, overwriting the sample taken 64 passes earlier.
  std::uint32_t slot = sampleCounter_.fetch_add(1, std::memory_order_relaxed) % SAMPLE_SIZE;
  std::uint64_t bit = std::uint64_t{1} << slot;
  if (isClosed()) {
    samples_.fetch_or(bit, std::memory_order_relaxed);
  } else {
    samples_.fetch_and(~bit, std::memory_order_relaxed);
  }
}

bool Thermostat::isActive() const { return samples_.load(std::memory_order_relaxed) != 0; }

float Thermostat::getValue() { return isActive() ? 1.0f : 0.0f; }

std::string Thermostat::getValueAsString() const { return isActive() ? "ON" : "OFF"; }
