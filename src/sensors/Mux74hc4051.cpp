/*
 * Drives one multiplexer's GPIO lines. The channel's three low bits go to the address lines, and
 * the enable line is driven low to connect the output and high to disconnect it.
 */
#include "src/sensors/Mux74hc4051.h"

#include "hal/BlackGPIO.h"

namespace {
// Channel 5 is binary 101, so address 0 is high, address 1 is low and address 2 is high.
BlackLib::digitalValue bitOf(int channel, int bit) { return (channel >> bit) & 1 ? BlackLib::high : BlackLib::low; }
}  // namespace

Mux74hc4051::Mux74hc4051(BlackLib::BlackGPIO* address0Gpio, BlackLib::BlackGPIO* address1Gpio,
                         BlackLib::BlackGPIO* address2Gpio, BlackLib::BlackGPIO* enableGpio)
    : address0Gpio_(address0Gpio), address1Gpio_(address1Gpio), address2Gpio_(address2Gpio), enableGpio_(enableGpio) {}

void Mux74hc4051::setChannel(Channel channel) {
  address0Gpio_->setValue(bitOf(channel, 0));
  address1Gpio_->setValue(bitOf(channel, 1));
  address2Gpio_->setValue(bitOf(channel, 2));
}

void Mux74hc4051::enable() { enableGpio_->setValue(BlackLib::low); }

void Mux74hc4051::disable() { enableGpio_->setValue(BlackLib::high); }

void Mux74hc4051::selectChannel(Channel channel) {
  setChannel(channel);
  // Addressing comes before enabling, so a disabled multiplexer connects only at its new address.
  enable();
}
