#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/SimSensors.h"
#include "src/app/Zephyrix.h"
#include "src/sensors/FixedSensorRanges.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/PulseFlow.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "support/BoardSandbox.h"

// The application object builds every sensor on its board input: what the
// simulated board puts on an input is what the sensor of that name reads.
TEST(ApplicationSensors, EverySensorReadsItsOwnInput) {
  BoardSandbox sandbox;
  // As on the board, the application object is never destroyed.
  static Zephyrix* const zephyrix = new Zephyrix();
  SimSensors physical(sandbox.board());

  ASSERT_EQ(7, zephyrix->getNumberOfTemperatureSensors());
  for (int number = 0; number < 7; ++number) {
    EXPECT_TRUE(physical.setTemperatureInF(number, 60.0 + 20.0 * number));
  }
  for (int number = 0; number < 7; ++number) {
    TemperatureSensor* sensor = zephyrix->getTemperatureSensor(number);
    EXPECT_EQ("T" + std::to_string(number + 1), sensor->getName());
    EXPECT_NEAR(60.0 + 20.0 * number, sensor->getTemperature(false), 0.5) << sensor->getName();
  }

  EXPECT_EQ(zephyrix->getGrundfosFlow(), zephyrix->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR));
  EXPECT_EQ(zephyrix->getPulseFlow(), zephyrix->getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR));
  EXPECT_EQ("VFS Flow", zephyrix->getGrundfosFlow()->getName());
  EXPECT_EQ("Pulse Flow", zephyrix->getPulseFlow()->getName());
  physical.setFlowInGallonsPerMinute(3.0);
  EXPECT_NEAR(3.0f, zephyrix->getGrundfosFlow()->getValue(), 0.01f);

  // Terminal pin 3: 5 bar of pressure is 2 V at the pin.
  physical.setPressureInPsi(5.0 * GrundfosPressure::PSI_PER_BAR);
  EXPECT_EQ(zephyrix->getGrundfosPressure(), zephyrix->getPressureSensor());
  EXPECT_EQ("Pressure", zephyrix->getPressureSensor()->getName());
  EXPECT_NEAR(5.0f * GrundfosPressure::PSI_PER_BAR, zephyrix->getPressureSensor()->getValue(), 0.05f);
  Pyranometer* pin3 = zephyrix->getPyranometerPin3();
  MainElectricityMeter* main = zephyrix->getMainElectrictyMeter();
  pin3->updateReading();
  main->updateReading();
  EXPECT_EQ("Pyranometer on Pin 3", pin3->getName());
  EXPECT_EQ("Main Electricity Meter", main->getName());
  EXPECT_NEAR(2.0f, pin3->getSensorVoltage(), 0.002f);
  EXPECT_NEAR(2.0f, main->getSensorVoltage(), 0.002f);

  // Terminal pin 4 carries T7: 122 F is 2 V at the pin.
  physical.setTemperatureInF(Zephyrix::T7, 122.0);
  Pyranometer* pin4 = zephyrix->getPyranometerPin4();
  TankElectricityMeter* tank = zephyrix->getTankElectrictyMeter();
  pin4->updateReading();
  tank->updateReading();
  EXPECT_EQ("Pyranometer on Pin 4", pin4->getName());
  EXPECT_EQ("Tank Electricity Meter", tank->getName());
  EXPECT_NEAR(2.0f, pin4->getSensorVoltage(), 0.002f);
  EXPECT_NEAR(2.0f, tank->getSensorVoltage(), 0.002f);
}

// The application's sensors are scaled by the live sensor settings: a range
// changed in the settings applies at the next reading.
TEST(ApplicationSensors, FlowScaleFollowsTheSensorSettings) {
  BoardSandbox sandbox;
  static Zephyrix* const zephyrix = new Zephyrix();
  FixedSensorRanges fitted;
  fitted.setGrundfosFlowHighRange(80);
  SimSensors physical(sandbox.board(), &fitted);
  physical.setFlowInGallonsPerMinute(5.0);

  SensorSettings* sensorSettings = zephyrix->getSettings()->getSensorSettings();
  ASSERT_EQ(40, sensorSettings->getGrundfosFlowHighRange());
  EXPECT_GT(std::abs(zephyrix->getGrundfosFlow()->getValue() - 5.0f), 0.5f);
  sensorSettings->setGrundfosFlowHighRange(80);
  EXPECT_NEAR(5.0f, zephyrix->getGrundfosFlow()->getValue(), 0.02f);
}
