/*
 * Reads each kind of sensor from volts put on the simulated board's inputs. Each test builds the
 * sensor on its channel, sets the board volts, and checks the value in its units along with
 * validity, unit changes and averages. The ranges object is shared with the sensors that take it,
 * so changing a range changes what they read. Transmitter and meter cases are given in board
 * volts, half the sensor volts of the conversion tests; the thermistor is given in its own divider
 * volts.
 */
#include <gtest/gtest.h>

#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorChannels.h"
#include "src/sensors/TankElectricityMeter.h"
#include "support/SimAnalogFrontEnd.h"

// Readings from volts put on the board's inputs, through the real converter,
// multiplexers and sensor code. The ADC resolves 0.61 mV, hence the
// tolerances.
class SensorReading : public ::testing::Test {
 protected:
  void setBoardVolts(AnalogInput::Channel channel, double volts) { frontEnd_.board.setChannelVoltage(channel, volts); }

  // frontEnd_ is declared first so it is built before the two members that refer into it.
  SimAnalogFrontEnd frontEnd_;
  AnalogInput* a2d_ = &frontEnd_.analogInput;
  FixedSensorRanges& ranges_ = frontEnd_.ranges;
};

TEST_F(SensorReading, ThermistorTemperatureAndValidity) {
  NtcThermistor t1(a2d_, AnalogInput::CHANNEL0_4, "T1");
  struct Case {
    double boardVolts;
    float expectedF;
    float tolerance;
    bool valid;
  } cases[] = {
      {1.6779, 77.0f, 0.02f, true},  // 10 kOhm: 25 C
      {0.0, -62.8f, 0.1f, false},    // shorted
      {2.5, -120.3f, 0.2f, false},   // open: full scale, code 4095
  };
  for (const Case& c : cases) {
    setBoardVolts(AnalogInput::CHANNEL0_4, c.boardVolts);
    EXPECT_NEAR(c.expectedF, t1.getTemperature(false), c.tolerance) << c.boardVolts;
    EXPECT_EQ(c.valid, t1.isValid()) << c.boardVolts;
  }
}

TEST_F(SensorReading, TransmitterTemperatureIsValidAcrossItsWholeRange) {
  GrundfosTemperature t6(a2d_, AnalogInput::CHANNEL1_6, "T6");
  struct Case {
    double boardVolts;
    float expectedF;
  } cases[] = {{1.0, 122.0f}, {1.5, 182.0f}, {0.2, 32.0f}, {0.25, 32.0f}, {1.75, 212.0f}, {1.8, 212.0f}};
  for (const Case& c : cases) {
    setBoardVolts(AnalogInput::CHANNEL1_6, c.boardVolts);
    EXPECT_NEAR(c.expectedF, t6.getTemperature(true), 0.1f) << c.boardVolts;
    EXPECT_TRUE(t6.isValid()) << c.boardVolts;
  }
}

TEST_F(SensorReading, AnalogFlowFollowsTheRangeOfTheSettingsAtEveryRead) {
  GrundfosFlow flow(a2d_, AnalogInput::CHANNEL1_4, "VFS Flow");
  flow.setSensorRanges(&ranges_);
  ranges_.setGrundfosFlowLowRange(1);
  ranges_.setGrundfosFlowHighRange(12);
  struct Case {
    double boardVolts;
    float expectedLitersPerMinute;
  } cases[] = {{0.174, 0.0f}, {1.0, 6.5f}, {1.8, 12.0f}};  // 0.174 V: the code just below 0.35 V at the sensor
  for (const Case& c : cases) {
    setBoardVolts(AnalogInput::CHANNEL1_4, c.boardVolts);
    // 1.0 V at the board is 2.0 V at the sensor, the midpoint of 1 to 12 L/min, and 1.8 V is held
    // at 12.
    EXPECT_NEAR(c.expectedLitersPerMinute, flow.readSensorInLitersPerMinute(), 0.01f) << c.boardVolts;
  }
  setBoardVolts(AnalogInput::CHANNEL1_4, 1.0);
  // In the default units the same 6.5 L/min reads about 1.717 gpm.
  EXPECT_NEAR(1.717f, flow.getValue(), 0.003f);
  // The average is still 0 until a read passes true. After the units change to liters, that read
  // and the average both give 6.5.
  EXPECT_EQ(0.0f, flow.getAverage());
  flow.setUnits(FlowSensor::litersPerMinute);
  EXPECT_NEAR(6.5f, flow.getFlowRateInGallonsPerMinute(true), 0.01f);
  EXPECT_NEAR(6.5f, flow.getAverage(), 0.01f);

  ranges_.setGrundfosFlowLowRange(2);
  ranges_.setGrundfosFlowHighRange(40);
  // No update call is made: getValue reads the input and the current range each time, and 1.0 V is
  // the midpoint of 2 to 40 L/min.
  EXPECT_NEAR(21.0f, flow.getValue(), 0.03f);  // the middle of the new range
}

TEST_F(SensorReading, PressureInPsiAndBar) {
  GrundfosPressure pressure(a2d_, AnalogInput::CHANNEL1_7, "Pressure");
  struct Case {
    double boardVolts;
    float expectedPsi;
  } cases[] = {{1.0, 72.519f}, {0.2, 0.0f}, {1.8, 145.038f}};
  for (const Case& c : cases) {
    setBoardVolts(AnalogInput::CHANNEL1_7, c.boardVolts);
    EXPECT_NEAR(c.expectedPsi, pressure.getValue(), 0.03f) << c.boardVolts;
  }
  setBoardVolts(AnalogInput::CHANNEL1_7, 1.0);
  pressure.setUnits(GrundfosPressure::BAR);
  EXPECT_NEAR(5.0f, pressure.getPressure(), 0.002f);
}

TEST_F(SensorReading, PyranometerHoldsTheIrradianceOfItsLastUpdate) {
  Pyranometer pyranometer(a2d_, AnalogInput::CHANNEL1_7, "Pyranometer on Pin 3");
  pyranometer.setSensorRanges(&ranges_);
  ranges_.setPyranmometerConstant(250.0f);
  setBoardVolts(AnalogInput::CHANNEL1_7, 1.0);
  // Before the first updateReading there is no reading, so the value is 0.
  EXPECT_EQ(0.0f, pyranometer.getValue());
  pyranometer.updateReading();
  // 1 V at the board is 2 V at the sensor, and with a constant of 250 that is 500 W/m².
  EXPECT_NEAR(500.0f, pyranometer.getIrradiance(), 0.2f);
  EXPECT_NEAR(2.0f, pyranometer.getSensorVoltage(), 0.001f);
  setBoardVolts(AnalogInput::CHANNEL1_7, 0.0);
  // Without an update the 500 W/m² stays, even though the input is now 0 V.
  EXPECT_NEAR(500.0f, pyranometer.getValue(), 0.2f);
  EXPECT_EQ("W/m²", pyranometer.getUnitsAsString());
}

TEST_F(SensorReading, MetersUseTheirOwnCircuitsSettings) {
  MainElectricityMeter main(a2d_, SensorChannels::TERMINAL_PIN_3, "Main Electricity Meter");
  TankElectricityMeter tank(a2d_, SensorChannels::TERMINAL_PIN_4, "Tank Electricity Meter");
  main.setSensorRanges(&ranges_);
  tank.setSensorRanges(&ranges_);
  ranges_.setMainCircuitCtHighRange(100);
  ranges_.setMainCircuitVoltage(240);
  ranges_.setTankElementCtHighRange(20);
  ranges_.setTankElementVoltage(120);
  setBoardVolts(SensorChannels::TERMINAL_PIN_3, 1.25);
  setBoardVolts(SensorChannels::TERMINAL_PIN_4, 1.25);
  main.updateReading();
  tank.updateReading();

  // 1.25 V at the board is 2.5 V at the sensor, half of the 100 A range, so 50 A. At 240 V that is
  // 12 kW.
  EXPECT_NEAR(50.0f, main.getCurrent(), 0.02f);
  EXPECT_NEAR(12.0f, main.getValue(), 0.01f);
  EXPECT_EQ("kW", main.getUnitsAsString());
  EXPECT_NEAR(2.5f, main.getSensorVoltage(), 0.001f);
  main.setUnits(ElectricityMeter::watts);
  EXPECT_NEAR(12000.0f, main.getPower(), 10.0f);
  EXPECT_EQ("W", main.getUnitsAsString());

  // The tank uses its own 20 A range and 120 V, so the same volts give 10 A and 1.2 kW.
  EXPECT_NEAR(10.0f, tank.getCurrent(), 0.01f);
  EXPECT_NEAR(1.2f, tank.getValue(), 0.002f);
}
