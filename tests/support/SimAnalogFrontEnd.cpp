/*
 * Builds the front end in declaration order. The sandbox comes first, then the board and the
 * physical sensors over the shared ranges. Next come five GPIO outputs, the SPI device, the ADC on
 * it, and two multiplexers sharing the three address pins with one enable pin each. Last is the
 * analog input over the ADC and both multiplexers, so each pointer passed on refers to a member
 * already built.
 */
#include "support/SimAnalogFrontEnd.h"

SimAnalogFrontEnd::SimAnalogFrontEnd()
    : board(sandbox.board()),
      physical(board, &ranges),
      address0Gpio(BlackLib::GPIO_30, BlackLib::output, BlackLib::SecureMode),
      address1Gpio(BlackLib::GPIO_60, BlackLib::output, BlackLib::SecureMode),
      address2Gpio(BlackLib::GPIO_31, BlackLib::output, BlackLib::SecureMode),
      mux1EnableGpio(BlackLib::GPIO_65, BlackLib::output, BlackLib::SecureMode),
      mux2EnableGpio(BlackLib::GPIO_22, BlackLib::output, BlackLib::SecureMode),
      spi(BlackLib::SPI1_0, 16, 3, 10000),
      ads1286(&spi),
      mux1(&address0Gpio, &address1Gpio, &address2Gpio, &mux1EnableGpio),
      mux2(&address0Gpio, &address1Gpio, &address2Gpio, &mux2EnableGpio),
      analogInput(&ads1286, &mux1, &mux2) {}
