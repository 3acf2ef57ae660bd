#ifndef ZEPHYRIX_ANALOGINPUT_H
#define ZEPHYRIX_ANALOGINPUT_H

#include <cstdint>
#include <mutex>

class Ads1286;
class Mux74hc4051;

// The sixteen analog inputs of the board: two multiplexers joined at the one
// ADC. Selecting a channel and converting it is one step under one lock, so no
// thread moves the address lines between another thread's selection and its
// conversion.
class AnalogInput {
 public:
  // CHANNEL<multiplexer>_<input>: even values are multiplexer 1, odd values
  // multiplexer 2, input k of either at 2k or 2k + 1.
  enum Channel {
    CHANNEL0_0 = 0,
    CHANNEL1_0 = 1,
    CHANNEL0_1 = 2,
    CHANNEL1_1 = 3,
    CHANNEL0_2 = 4,
    CHANNEL1_2 = 5,
    CHANNEL0_3 = 6,
    CHANNEL1_3 = 7,
    CHANNEL0_4 = 8,
    CHANNEL1_4 = 9,
    CHANNEL0_5 = 10,
    CHANNEL1_5 = 11,
    CHANNEL0_6 = 12,
    CHANNEL1_6 = 13,
    CHANNEL0_7 = 14,
    CHANNEL1_7 = 15
  };

  // The inputs T6, T7, flow, pressure and terminal pins 3 and 4 sit behind a
  // 2:1 divider: the voltage at the sensor is this many times the ADC's.
  static constexpr float SENSOR_DIVIDER_RATIO = 2.0f;

  AnalogInput(Ads1286* ads1286, Mux74hc4051* mux1, Mux74hc4051* mux2);
  AnalogInput(const AnalogInput&) = delete;
  AnalogInput& operator=(const AnalogInput&) = delete;

  // Disables the other multiplexer first: both outputs drive the ADC input,
  // and the address lines are shared.
  void selectChannel(Channel channel);
  // A conversion of whatever is selected, without the lock.
  uint16_t readBits();
  // Selects the channel and converts it, under the lock.
  float readVolts(Channel channel);

 private:
  Ads1286* ads1286_;
  Mux74hc4051* mux1_;
  Mux74hc4051* mux2_;
  std::mutex mtx_;
};

#endif
