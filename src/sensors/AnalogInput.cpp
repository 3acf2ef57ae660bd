/*
 * Routes each channel to one of the two multiplexers by its parity and converts it at the shared
 * ADC. readVolts holds the lock across both selection and conversion; readBits takes no lock.
 */
#include "src/sensors/AnalogInput.h"

#include "src/sensors/Ads1286.h"
#include "src/sensors/Ads1286Format.h"
#include "src/sensors/Mux74hc4051.h"

AnalogInput::AnalogInput(Ads1286* ads1286, Mux74hc4051* mux1, Mux74hc4051* mux2)
    : ads1286_(ads1286), mux1_(mux1), mux2_(mux2) {}

void AnalogInput::selectChannel(Channel channel) {
  // Channel 5 gives 5 / 2 = 2 and is odd, so this selects input 2 of multiplexer 2.
  auto input = static_cast<Mux74hc4051::Channel>(channel / 2);
  if (channel % 2 == 0) {
    mux2_->disable();
    mux1_->selectChannel(input);
  } else {
    mux1_->disable();
    mux2_->selectChannel(input);
  }
}

uint16_t AnalogInput::readBits() { return ads1286_->read(); }

float AnalogInput::readVolts(Channel channel) {
  uint16_t code;
  {
    std::lock_guard<std::mutex> lock(mtx_);
    selectChannel(channel);
    code = ads1286_->read();
  }
  // A code of 2048 is 2048 × 2.5 / 4096 = 1.25 V at the ADC input.
  return static_cast<float>(Ads1286Format::voltsFromCode(code));
}
