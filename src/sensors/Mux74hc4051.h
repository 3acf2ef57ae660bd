#ifndef ZEPHYRIX_MUX74HC4051_H
#define ZEPHYRIX_MUX74HC4051_H

namespace BlackLib {
class BlackGPIO;
}

// One 8-way analog multiplexer: three address lines (shared with the other
// multiplexer of the board) and an active-low enable line of its own.
class Mux74hc4051 {
 public:
  enum Channel { channel0 = 0, channel1, channel2, channel3, channel4, channel5, channel6, channel7 };

  Mux74hc4051(BlackLib::BlackGPIO* address0Gpio, BlackLib::BlackGPIO* address1Gpio, BlackLib::BlackGPIO* address2Gpio,
              BlackLib::BlackGPIO* enableGpio);

  // Address bit 0, then bit 1, then bit 2.
  void setChannel(Channel channel);
  void enable();
  void disable();
  // setChannel, then enable.
  void selectChannel(Channel channel);

 private:
  BlackLib::BlackGPIO* address0Gpio_;
  BlackLib::BlackGPIO* address1Gpio_;
  BlackLib::BlackGPIO* address2Gpio_;
  BlackLib::BlackGPIO* enableGpio_;
};

#endif
