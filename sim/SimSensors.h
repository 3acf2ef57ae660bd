#ifndef ZEPHYRIX_SIM_SIMSENSORS_H
#define ZEPHYRIX_SIM_SIMSENSORS_H

#include "src/sensors/SensorRanges.h"

class SimBoard;

// The physical side of the analog sensors and the pulse flow meter on the
// simulated board: a temperature, a flow or a current goes in, and the
// voltage the real sensor would put on its board input (or the pulses it
// would count) comes out, computed with the inverse of the controller's own
// conversion. The controller then reads it through its real ADC, multiplexer
// and sensor code.
//
// Terminal pins 3 and 4 are one wire each: the last quantity set on a pin
// (T7, a pyranometer, a current transformer or the pressure) is what every
// sensor on that pin reads.
class SimSensors {
 public:
  enum LeadFault {
    OPEN_LEAD,    // a thermistor's input rises to full scale, a transmitter's falls to 0 V
    SHORTED_LEAD  // the input reads 0 V
  };
  enum PyranometerPin { PYRANOMETER_PIN_3, PYRANOMETER_PIN_4 };
  enum CurrentTransformer { MAIN_CIRCUIT, TANK_ELEMENT };

  // fitted: the scaling of the sensors fitted to the board (flow range,
  // pyranometer constant, transformer full scales); not owned; nullptr for
  // defaultSensorRanges(). The controller reads its sensor settings, so the
  // two should agree.
  explicit SimSensors(SimBoard& board, const SensorRanges* fitted = nullptr);

  void setFittedSensorRanges(const SensorRanges* fitted);

  // sensorNumber 0 ... 6 is T1 ... T7; false outside that range.
  bool setTemperatureInF(int sensorNumber, double farenheight);
  // Until the next setTemperatureInF of the same sensor.
  bool setLeadFault(int sensorNumber, LeadFault fault);

  void setFlowInGallonsPerMinute(double gallonsPerMinute);
  void setFlowInLitersPerMinute(double litersPerMinute);
  void setPressureInPsi(double psi);
  void setIrradiance(PyranometerPin pin, double wattsPerSquareMeter);
  void setCurrent(CurrentTransformer transformer, double amperes);

  // Pulses of the flow meter, added to those the controller has not read
  // and cleared yet (a negative number counts a reverse flow). False when the
  // counter cannot be read or written.
  bool addFlowPulses(long long pulses);

 private:
  SimBoard& board_;
  const SensorRanges* fitted_;
};

#endif
