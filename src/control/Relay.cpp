/*
 * Drives one relay through its GPIO line, with every switch and read-back under the relay's own
 * mutex. The constructor opens the relay, so a new relay starts with its load off.
 */
#include "src/control/Relay.h"

#include "hal/BlackGPIO.h"

Relay::Relay(BlackLib::BlackGPIO* gpio, const std::string& name) : gpio_(gpio), name_(name) { open(); }

void Relay::close() {
  std::lock_guard<std::mutex> lock(lineMutex_);
  gpio_->setValue(BlackLib::high);
}

void Relay::open() {
  std::lock_guard<std::mutex> lock(lineMutex_);
  gpio_->setValue(BlackLib::low);
}

bool Relay::isClosed() const {
  std::lock_guard<std::mutex> lock(lineMutex_);
  return gpio_->isHigh();
}

std::string Relay::getValueAsString() const { return isClosed() ? "ON" : "OFF"; }
