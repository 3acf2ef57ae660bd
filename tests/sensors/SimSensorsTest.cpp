/*
 * Sets physical quantities on a simulated analog front end and reads them back through the sensor
 * classes and the shared converter, checking each against the set value within a tolerance. The
 * fixture builds one temperature sensor per entry of SensorChannels::TEMPERATURE, named T1 upward:
 * thermistors for the first THERMISTOR_COUNT entries, transmitters after them. Every sensor reads
 * through a2d_, which points into frontEnd_, so a value set on physical_ shows in the next read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/GrundfosTemperature.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/SensorChannels.h"
#include "src/sensors/TankElectricityMeter.h"
#include "support/SimAnalogFrontEnd.h"

// Physical quantities on the simulated board read back through the real
// converter, multiplexers and sensor code.
class SimSensorsTest : public ::testing::Test {
 protected:
  SimSensorsTest() {
    for (int number = 0; number < SensorChannels::TEMPERATURE_SENSOR_COUNT; ++number) {
      AnalogInput::Channel channel = SensorChannels::TEMPERATURE[number];
      std::string name = "T" + std::to_string(number + 1);
      if (number < SensorChannels::THERMISTOR_COUNT) {
        temperatures_.push_back(std::make_unique<NtcThermistor>(a2d_, channel, name));
      } else {
        temperatures_.push_back(std::make_unique<GrundfosTemperature>(a2d_, channel, name));
      }
    }
  }

  SimAnalogFrontEnd frontEnd_;
  // Both point into frontEnd_ and so rely on it being declared above them.
  AnalogInput* a2d_ = &frontEnd_.analogInput;
  SimSensors& physical_ = frontEnd_.physical;
  std::vector<std::unique_ptr<TemperatureSensor>> temperatures_;
};

TEST_F(SimSensorsTest, TemperaturesReadBackWithinHalfADegree) {
  physical_.setTemperatureInF(0, 150.0);
  EXPECT_NEAR(150.0f, temperatures_[0]->getTemperature(false), 0.5f);
  EXPECT_TRUE(temperatures_[0]->isValid());

  // -30 and 300 lie outside 32 to 212 and are read by the thermistors only; 212 itself is kept for
  // the transmitters, since only values above it are skipped.
  for (double farenheight : {-30.0, 40.0, 77.0, 140.5, 212.0, 300.0}) {
    for (int number = 0; number < SensorChannels::TEMPERATURE_SENSOR_COUNT; ++number) {
      if (number >= SensorChannels::THERMISTOR_COUNT && (farenheight < 32.0 || farenheight > 212.0)) {
        continue;  // outside the transmitters' range
      }
      // Every channel is set before any is read; setTemperatureInF returns false for an index it
      // does not know, as the last two checks show.
      ASSERT_TRUE(physical_.setTemperatureInF(number, farenheight));
    }
    for (int number = 0; number < SensorChannels::TEMPERATURE_SENSOR_COUNT; ++number) {
      if (number >= SensorChannels::THERMISTOR_COUNT && (farenheight < 32.0 || farenheight > 212.0)) {
        continue;
      }
      EXPECT_NEAR(farenheight, temperatures_[number]->getTemperature(false), 0.5f) << "T" << number + 1;
      EXPECT_TRUE(temperatures_[number]->isValid()) << "T" << number + 1 << " at " << farenheight;
    }
  }
  EXPECT_FALSE(physical_.setTemperatureInF(7, 100.0));
  EXPECT_FALSE(physical_.setTemperatureInF(-1, 100.0));
}

// Each fault marks the sensor faulted; afterwards the test sets 120 °F and expects a valid
// reading, so setting a temperature is relied on to clear the fault.
TEST_F(SimSensorsTest, OpenAndShortedLeads) {
  for (int number = 0; number < SensorChannels::TEMPERATURE_SENSOR_COUNT; ++number) {
    for (SimSensors::LeadFault fault : {SimSensors::OPEN_LEAD, SimSensors::SHORTED_LEAD}) {
      physical_.setLeadFault(number, fault);
      float reading = temperatures_[number]->getTemperature(false);
      EXPECT_TRUE(temperatures_[number]->isFaulted()) << "T" << number + 1 << " fault " << fault;
      // A transmitter without a signal reads the bottom of its range, and is
      // marked faulted all the same.
      if (number >= SensorChannels::THERMISTOR_COUNT) {
        EXPECT_FLOAT_EQ(32.0f, reading) << "T" << number + 1 << " fault " << fault;
      }
    }
    physical_.setTemperatureInF(number, 120.0);
    temperatures_[number]->getTemperature(false);
    EXPECT_TRUE(temperatures_[number]->isValid()) << "T" << number + 1;
  }
}

TEST_F(SimSensorsTest, FlowPressureIrradianceAndCurrent) {
  FixedSensorRanges& ranges = frontEnd_.ranges;
  // Sensors sharing a terminal pin are each read right after their own quantity is set, before the
  // next quantity on that pin.
  GrundfosFlow flow(a2d_, SensorChannels::VFS_FLOW, "VFS Flow");
  GrundfosPressure pressure(a2d_, SensorChannels::TERMINAL_PIN_3, "Pressure");
  Pyranometer pyranometer3(a2d_, SensorChannels::TERMINAL_PIN_3, "Pyranometer on Pin 3");
  Pyranometer pyranometer4(a2d_, SensorChannels::TERMINAL_PIN_4, "Pyranometer on Pin 4");
  MainElectricityMeter main(a2d_, SensorChannels::TERMINAL_PIN_3, "Main Electricity Meter");
  TankElectricityMeter tank(a2d_, SensorChannels::TERMINAL_PIN_4, "Tank Electricity Meter");
  // The pressure sensor is left out of this list and gets no ranges object.
  for (Sensor* sensor : std::initializer_list<Sensor*>{&flow, &pyranometer3, &pyranometer4, &main, &tank}) {
    sensor->setSensorRanges(&ranges);
  }

  for (double gallonsPerMinute : {0.0, 1.5, 3.0, 10.5}) {
    physical_.setFlowInGallonsPerMinute(gallonsPerMinute);
    EXPECT_NEAR(gallonsPerMinute, flow.getValue(), 0.01) << gallonsPerMinute;
  }
  physical_.setFlowInLitersPerMinute(25.0);
  EXPECT_NEAR(25.0f, flow.readSensorInLitersPerMinute(), 0.03f);

  physical_.setPressureInPsi(30.0);
  EXPECT_NEAR(30.0f, pressure.getValue(), 0.05f);

  // Set on the shared ranges, so both pyranometers convert with it.
  ranges.setPyranmometerConstant(500.0f);
  physical_.setIrradiance(SimSensors::PYRANOMETER_PIN_3, 850.0);
  physical_.setIrradiance(SimSensors::PYRANOMETER_PIN_4, 120.0);
  // These sensors are read through updateReading before their values are taken; flow and pressure
  // read on getValue.
  pyranometer3.updateReading();
  pyranometer4.updateReading();
  EXPECT_NEAR(850.0f, pyranometer3.getIrradiance(), 1.0f);
  EXPECT_NEAR(120.0f, pyranometer4.getIrradiance(), 1.0f);

  // The expected values are current times 240 V divided by 1000: 20 × 240 = 4800 gives 4.8, and 15
  // × 240 = 3600 gives 3.6; the transformer rating does not enter the expected value.
  physical_.setCurrent(SimSensors::MAIN_CIRCUIT, 20.0);  // 50 A transformer, 240 V
  physical_.setCurrent(SimSensors::TANK_ELEMENT, 15.0);  // 20 A transformer, 240 V
  main.updateReading();
  tank.updateReading();
  EXPECT_NEAR(4.8f, main.getValue(), 0.01f);
  EXPECT_NEAR(3.6f, tank.getValue(), 0.01f);
}
