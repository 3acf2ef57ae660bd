/*
 * Tests the running mean in Stats and the temperature sensor's validity checks, unit conversion
 * and range limits. SetTemperature overrides readSensorInCelcius with a field the test sets, so
 * the conversion and limit code runs on chosen Celsius values with no analog input behind it. The
 * tests call getTemperature before reading isValid or isFaulted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/Stats.h"

namespace {
// A sensor whose reading the test sets, with the transmitter's range.
class SetTemperature : public GrundfosTemperature {
 public:
  SetTemperature() : GrundfosTemperature(nullptr, AnalogInput::CHANNEL1_6, "T6") {}
  float readSensorInCelcius() override { return celcius; }
  float celcius = 0.0f;
};
}  // namespace

TEST(Stats, PlainMeanSinceTheLastReset) {
  Stats stats;
  EXPECT_EQ(0.0f, stats.getAverage());
  stats.updateAverage(70.0f);
  stats.updateAverage(80.0f);
  EXPECT_FLOAT_EQ(75.0f, stats.getAverage());
  stats.resetAverage();
  EXPECT_EQ(0.0f, stats.getAverage());
  stats.updateAverage(-5.0f);
  EXPECT_FLOAT_EQ(-5.0f, stats.getAverage());
}

// A read that saw the sum after an add but the count before it, say sum 2 with count 1, would give
// 2; after a reset the reader may see 0, which is allowed.
TEST(Stats, SumAndCountChangeTogetherAcrossThreads) {
  // Every sample is 1, so any average but 0 (no samples) or 1 is a torn read.
  Stats stats;
  std::atomic<bool> done{false};
  std::atomic<int> tornReads{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) stats.updateAverage(1.0f);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) stats.resetAverage();
  });
  std::thread reader([&] {
    while (!done) {
      float average = stats.getAverage();
      if (average != 0.0f && average != 1.0f) ++tornReads;
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Set only after the writers and the resetter are joined, so the reader runs through every
  // update.
  done = true;
  reader.join();
  EXPECT_EQ(0, tornReads.load());
}

// 0 and 100 °C are accepted and 0.01 beyond either is refused in every unit, so the limits follow
// the chosen unit; NaN is refused too.
TEST(TemperatureSensor, ValidityLimitsAreInclusiveAndInTheSensorsUnits) {
  SetTemperature sensor;
  struct Case {
    float celcius;
    bool valid;
  } cases[] = {{0.0f, true},    {100.0f, true},   {50.0f, true},
               {-0.01f, false}, {100.01f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
  for (TemperatureSensor::Units units :
       {TemperatureSensor::farenheight, TemperatureSensor::celcius, TemperatureSensor::kelvin}) {
    sensor.setUnits(units);
    for (const Case& c : cases) {
      sensor.celcius = c.celcius;
      sensor.getTemperature(false);
      EXPECT_EQ(c.valid, sensor.isValid()) << c.celcius << " C, units " << units;
      EXPECT_EQ(!c.valid, sensor.isFaulted());
    }
  }
}

// In the default Fahrenheit, 50 °C gives 50 × 9/5 + 32 = 122. getValue leaves the average alone,
// so it holds only the two calls with true: (212 + 32) / 2 = 122. In kelvin, 50 + 273.15 = 323.15.
TEST(TemperatureSensor, ReadingsLeaveInTheSensorsUnitsAndFeedTheAverageWhenAsked) {
  SetTemperature sensor;
  sensor.celcius = 50.0f;
  EXPECT_FLOAT_EQ(122.0f, sensor.getValue());
  EXPECT_EQ(0.0f, sensor.getAverage());  // getValue does not touch the average
  sensor.celcius = 100.0f;
  EXPECT_FLOAT_EQ(212.0f, sensor.getTemperature(true));
  sensor.celcius = 0.0f;
  EXPECT_FLOAT_EQ(32.0f, sensor.getTemperature(true));
  EXPECT_FLOAT_EQ(122.0f, sensor.getAverage());
  sensor.setUnits(TemperatureSensor::kelvin);
  EXPECT_FLOAT_EQ(323.15f, (sensor.celcius = 50.0f, sensor.getTemperature(false)));
}

// The thermistor's limits of -40 and 350 °F convert to (350 − 32) × 5/9 ≈ 176.667 °C, and adding
// 273.15 gives 233.15 and 449.817 K.
TEST(TemperatureSensor, RangeLimitsPerKindAndUnits) {
  NtcThermistor thermistor(nullptr, AnalogInput::CHANNEL0_4, "T1");
  GrundfosTemperature transmitter(nullptr, AnalogInput::CHANNEL1_6, "T6");
  struct Case {
    TemperatureSensor* sensor;
    TemperatureSensor::Units units;
    float min;
    float max;
  } cases[] = {
      {&thermistor, TemperatureSensor::farenheight, -40.0f, 350.0f},
      {&thermistor, TemperatureSensor::celcius, -40.0f, 176.667f},
      {&thermistor, TemperatureSensor::kelvin, 233.15f, 449.817f},
      // The transmitter's range, 0 ... 100 C, is its valid range.
      {&transmitter, TemperatureSensor::farenheight, 32.0f, 212.0f},
      {&transmitter, TemperatureSensor::celcius, 0.0f, 100.0f},
      {&transmitter, TemperatureSensor::kelvin, 273.15f, 373.15f},
  };
  for (const Case& c : cases) {
    c.sensor->setUnits(c.units);
    EXPECT_NEAR(c.min, c.sensor->getMinValidTemperature(), 1e-3) << c.sensor->getName() << " units " << c.units;
    EXPECT_NEAR(c.max, c.sensor->getMaxValidTemperature(), 1e-3) << c.sensor->getName() << " units " << c.units;
  }
}
