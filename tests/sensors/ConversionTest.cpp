/*
 * Checks each sensor type's pure conversions, with no board involved: the forward equation at
 * known points and at the ends of its range, and each inverse, which gives volts for a physical
 * value, undone by the forward one. The inverses give volts at the board input. Every transmitter
 * and meter case doubles them to get volts at the sensor, so the board sees half the sensor's
 * voltage.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "src/sensors/Ads1286Format.h"
#include "src/sensors/ElectricityMeter.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/Pyranometer.h"

namespace {
// Converts Celsius to Fahrenheit; for example, 25 C gives 25 × 9 / 5 + 32 = 77 F.
double toF(double celcius) { return celcius * 9.0 / 5.0 + 32.0; }
}  // namespace

TEST(NtcThermistorConversion, DividerAndBetaEquation) {
  // Each case gives a divider voltage, the Fahrenheit it must give and how close the result must
  // be.
  struct Case {
    double volts;
    double expectedF;
    double tolerance;
  } cases[] = {
      {2.5 * 10000.0 / 14900.0, 77.0, 0.001},                                // R = R_0 at 25 C
      {0.0, -62.8, 0.1},                                                     // shorted: the 1 MOhm fallback
      {Ads1286Format::voltsFromCode(Ads1286Format::MAX_CODE), -120.3, 0.2},  // open: about 20 MOhm
      {2.5, -459.67, 0.01},                                                  // infinite resistance
  };
  // At 2.5 V, the top of the divider, the resistance is unbounded and the result is absolute zero,
  // -459.67 F.
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expectedF, toF(NtcThermistor::temperatureInCelciusForVolts(c.volts)), c.tolerance) << c.volts;
  }
}

TEST(NtcThermistorConversion, InverseUndoesTheForwardEquation) {
  // The sweep runs from -40 F to 350 F in 15 F steps. Every inverse voltage lies strictly between
  // 0 and VCC, and the 1e-6 tolerance shows that the inverse is exact, not fitted.
  for (double f = -40.0; f <= 350.0; f += 15.0) {
    double volts = NtcThermistor::voltsForTemperatureInF(f);
    EXPECT_GT(volts, 0.0);
    EXPECT_LT(volts, NtcThermistor::VCC);
    EXPECT_NEAR(f, toF(NtcThermistor::temperatureInCelciusForVolts(volts)), 1e-6) << f;
  }
}

TEST(GrundfosTemperatureConversion, LineHeldAtTheEndsAndItsInverse) {
  // The line takes 0.5 V to 0 C and 3.5 V to 100 C; for example, (2.0 − 0.5) / 3.0 × 100 = 50 C.
  // Outside those voltages it is held at the ends.
  EXPECT_FLOAT_EQ(50.0f, GrundfosTemperature::temperatureInCelciusForSensorVolts(2.0f));
  EXPECT_FLOAT_EQ(0.0f, GrundfosTemperature::temperatureInCelciusForSensorVolts(0.49f));
  EXPECT_FLOAT_EQ(100.0f, GrundfosTemperature::temperatureInCelciusForSensorVolts(3.51f));
  // A cut or shorted lead reads the end of the range too; only the volts
  // tell it from the transmitter's tolerance.
  const struct {
    float sensorVolts;
    float celcius;
    bool withinTolerance;
  } ends[] = {{0.0f, 0.0f, false}, {0.29f, 0.0f, false}, {0.31f, 0.0f, true}, {0.5f, 0.0f, true},
              {3.5f, 100.0f, true}, {3.69f, 100.0f, true}, {3.71f, 100.0f, false}, {5.0f, 100.0f, false}};
  // The tolerance band has its edges between 0.29 V and 0.31 V and between 3.69 V and 3.71 V. 0 V
  // and 5 V are outside the band yet read the same 0 C and 100 C.
  for (const auto& end : ends) {
    EXPECT_FLOAT_EQ(end.celcius, GrundfosTemperature::temperatureInCelciusForSensorVolts(end.sensorVolts))
        << end.sensorVolts;
    EXPECT_EQ(end.withinTolerance, GrundfosTemperature::isSensorVoltsWithinTolerance(end.sensorVolts))
        << end.sensorVolts;
  }
  for (double f = 32.0; f <= 212.0; f += 12.5) {
    // Doubling turns the inverse's board volts into sensor volts.
    double sensorVolts = 2.0 * GrundfosTemperature::voltsForTemperatureInF(f);
    EXPECT_NEAR(f, toF(GrundfosTemperature::temperatureInCelciusForSensorVolts(static_cast<float>(sensorVolts))), 1e-3)
        << f;
  }
  // The transmitter's output saturates outside 0 ... 100 C.
  EXPECT_DOUBLE_EQ(0.25, GrundfosTemperature::voltsForTemperatureInF(0.0));
  // 250 F is above 100 C, so the inverse gives the board volts of the top of the line, 1.75 × 2 =
  // 3.5 V at the sensor; 0 F likewise gives 0.25 V, which is 0.5 V at the sensor.
  EXPECT_DOUBLE_EQ(1.75, GrundfosTemperature::voltsForTemperatureInF(250.0));
}

TEST(GrundfosFlowConversion, RangeLineAndItsInverse) {
  struct Case {
    float sensorVolts;
    float expectedLitersPerMinute;
  } cases[] = {{0.35f, 0.0f}, {0.4f, 0.6333f}, {0.5f, 1.0f}, {2.0f, 6.5f}, {3.5f, 12.0f}, {3.6f, 12.0f}};
  for (const Case& c : cases) {
    // With a range of 1 to 12 L/min, 0.5 V gives 1 and 3.5 V gives 12, so 2.0 V gives the
    // midpoint, 6.5. Just under 0.5 V the line still holds: 0.4 V gives 1 − 0.1 / 3 × 11 = 0.6333.
    // At 0.35 V the result drops to 0, and 3.6 V is held at 12.
    EXPECT_NEAR(c.expectedLitersPerMinute, GrundfosFlow::litersPerMinuteForSensorVolts(c.sensorVolts, 1, 12), 1e-4)
        << c.sensorVolts;
  }
  for (double litersPerMinute : {2.0, 7.5, 21.0, 40.0}) {
    double sensorVolts = 2.0 * GrundfosFlow::voltsForLitersPerMinute(litersPerMinute, 2, 40);
    EXPECT_NEAR(litersPerMinute, GrundfosFlow::litersPerMinuteForSensorVolts(static_cast<float>(sensorVolts), 2, 40),
                1e-4);
  }
  // A flow below the range's low end gives 0 V, not the 0.25 V at the start of the line, and a
  // flow above the high end gives the top, 1.75 V.
  EXPECT_DOUBLE_EQ(0.0, GrundfosFlow::voltsForLitersPerMinute(0.0, 2, 40));
  EXPECT_DOUBLE_EQ(1.75, GrundfosFlow::voltsForLitersPerMinute(55.0, 2, 40));
}

TEST(GrundfosPressureConversion, RangeLineAndItsInverse) {
  // 0.4 V is 0 bar and 3.6 V is 10 bar; for example, (2.0 − 0.4) / 3.2 × 10 = 5 bar.
  EXPECT_FLOAT_EQ(5.0f, GrundfosPressure::barForSensorVolts(2.0f));
  EXPECT_FLOAT_EQ(0.0f, GrundfosPressure::barForSensorVolts(0.4f));
  EXPECT_FLOAT_EQ(10.0f, GrundfosPressure::barForSensorVolts(3.6f));
  // These psi values are close to 0, 1, 5 and 10 bar.
  for (double psi : {0.0, 14.5, 72.519, 145.038}) {
    double sensorVolts = 2.0 * GrundfosPressure::voltsForPressureInPsi(psi);
    EXPECT_NEAR(psi,
                GrundfosPressure::barForSensorVolts(static_cast<float>(sensorVolts)) * GrundfosPressure::PSI_PER_BAR,
                1e-3);
  }
}

TEST(MeterConversions, CurrentTransformerPyranometerAndPulses) {
  // A range of 100 A reads 2.5 V as 50 A, half of it. The inverse gives half of 2.5 V at the
  // board, and a zero range gives 0 V.
  EXPECT_FLOAT_EQ(50.0f, ElectricityMeter::currentForSensorVolts(2.5f, 100));
  EXPECT_DOUBLE_EQ(1.25, ElectricityMeter::voltsForCurrent(50.0, 100));
  EXPECT_DOUBLE_EQ(0.0, ElectricityMeter::voltsForCurrent(50.0, 0));
  // 500 W/m² with a constant of 250 is 2 V at the sensor, 1 V at the board, and a zero constant
  // gives 0 V.
  EXPECT_DOUBLE_EQ(1.0, Pyranometer::voltsForIrradiance(500.0, 250.0));
  EXPECT_DOUBLE_EQ(0.0, Pyranometer::voltsForIrradiance(500.0, 0.0));

  // The rate is divided by the pulses per gallon and multiplied by 60, so 10 pulses/s at 10 per
  // gallon gives 60 gpm. The rate's sign is dropped, and a constant of zero gives no flow.
  EXPECT_FLOAT_EQ(60.0f, PulseFlow::gallonsPerMinuteForPulseRate(10.0f, 10.0f));
  EXPECT_FLOAT_EQ(60.0f, PulseFlow::gallonsPerMinuteForPulseRate(-10.0f, 10.0f));  // reverse flow
  EXPECT_FLOAT_EQ(0.0f, PulseFlow::gallonsPerMinuteForPulseRate(10.0f, 0.0f));
  // 60 gpm for 60 s is 60 gallons, which at 10 pulses per gallon is 600 pulses.
  EXPECT_DOUBLE_EQ(600.0, PulseFlow::pulsesForFlow(60.0, 60.0, 10.0));
}
