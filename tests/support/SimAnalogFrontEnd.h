#ifndef ZEPHYRIX_TESTS_SIMANALOGFRONTEND_H
#define ZEPHYRIX_TESTS_SIMANALOGFRONTEND_H

#include <memory>

#include "hal/BlackGPIO.h"
#include "hal/BlackSPI.h"
#include "sim/SimBoard.h"
#include "sim/SimSensors.h"
#include "src/sensors/Ads1286.h"
#include "src/sensors/AnalogInput.h"
#include "src/sensors/FixedSensorRanges.h"
#include "src/sensors/Mux74hc4051.h"
#include "support/BoardSandbox.h"

// A simulated board in a temporary directory with the system root pointed at
// it, and the analog front end built over it as the application wires it.
// ranges is the scaling both the test's sensors and the board's physical side
// use. The pins are released into the sandbox before the system root is
// restored.
class SimAnalogFrontEnd {
 public:
  SimAnalogFrontEnd();
  SimAnalogFrontEnd(const SimAnalogFrontEnd&) = delete;
  SimAnalogFrontEnd& operator=(const SimAnalogFrontEnd&) = delete;

  BoardSandbox sandbox;
  SimBoard& board;
  FixedSensorRanges ranges;
  SimSensors physical;
  BlackLib::BlackGPIO address0Gpio;
  BlackLib::BlackGPIO address1Gpio;
  BlackLib::BlackGPIO address2Gpio;
  BlackLib::BlackGPIO mux1EnableGpio;
  BlackLib::BlackGPIO mux2EnableGpio;
  BlackLib::BlackSPI spi;
  Ads1286 ads1286;
  Mux74hc4051 mux1;
  Mux74hc4051 mux2;
  AnalogInput analogInput;
};

#endif
