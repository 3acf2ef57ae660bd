#ifndef ZEPHYRIX_SENSORRANGES_H
#define ZEPHYRIX_SENSORRANGES_H

// What the flow sensors, pyranometers and electricity meters read of the
// sensor settings: how the fitted sensors are scaled. They read it on every
// conversion, so a change takes effect at the next reading. The sensor
// settings provide these values; FixedSensorRanges holds them where there are
// no settings.
class SensorRanges {
 public:
  virtual ~SensorRanges() = default;

  // Analog flow sensor range, whole litres per minute.
  virtual int getGrundfosFlowLowRange() const = 0;
  virtual int getGrundfosFlowHighRange() const = 0;
  virtual int getPulsesPerGallon() const = 0;
  // W/m2 per volt at the pyranometer.
  virtual float getPyranmometerConstant() const = 0;
  // Whole volts and amperes.
  virtual int getMainCircuitVoltage() const = 0;
  virtual int getMainCircuitCtHighRange() const = 0;
  virtual int getTankElementVoltage() const = 0;
  virtual int getTankElementCtHighRange() const = 0;
};

#endif
