/*
 * Runs the energy meter through the application object on a simulated board under a manual clock.
 * The simulated sensors are set in degrees F and gallons per minute, and the meter reads them
 * through the sensor objects at each accumulation. The test checks the power against the static
 * formula and the averages after a close. It also checks the fallback for an unknown flow type and
 * the one error per interval for a sensor number that names no sensor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/SimSensors.h"
#include "src/app/Zephyrix.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "support/BoardSandbox.h"
#include "platform/Clock.h"
#include "platform/VirtualClock.h"

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Searching again from one past each hit counts overlapping hits too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The meter reads the hot, cold and flow sensors the sensor settings choose,
// through the application object on the simulated board.
TEST(EnergyMetering, ReadsTheSensorsTheSettingsChoose) {
  BoardSandbox sandbox;
  VirtualClock clock(1773489600, VirtualClock::Mode::MANUAL);
  setCurrentClock(&clock);
  // As on the board, the application object is never destroyed.
  static Zephyrix* const zephyrix = new Zephyrix();
  application = zephyrix;
  SimSensors physical(sandbox.board());
  SensorSettings* sensorSettings = zephyrix->getSettings()->getSensorSettings();
  sensorSettings->setHotEnergyTemperatureSensorNumber(Zephyrix::T1);
  sensorSettings->setColdEnergyTemperatureSensorNumber(Zephyrix::T2);
  sensorSettings->setEnergyFlowSensorType(SensorSettings::GRUNDFOS_FLOW);
  // A glycol share of 0 makes the fluid plain water, which the 492.3 figure assumes.
  zephyrix->getSettings()->getOperationSettings()->getSolarRelaySettings()->setGlycolConcentration(0);
  physical.setTemperatureInF(Zephyrix::T1, 150);
  physical.setTemperatureInF(Zephyrix::T2, 130);
  physical.setFlowInGallonsPerMinute(3);
  TemperatureSensor* hot = zephyrix->getTemperatureSensor(Zephyrix::T1);
  TemperatureSensor* cold = zephyrix->getTemperatureSensor(Zephyrix::T2);
  FlowSensor* flow = zephyrix->getFlowSensor(Zephyrix::VFS_FLOW_SENSOR);
  Energy* energy = zephyrix->getEnergy();
  energy->init();

  clock.advance(std::chrono::seconds(30));
  energy->accumulateEnergy();
  float power = energy->getIntervalPowerInBtuPerMin();
  EXPECT_NEAR(492.3, power, 10);  // through the ADC's resolution
  // The meter's power must equal the formula fed with the very values the sensors returned.
  EXPECT_FLOAT_EQ(Energy::calculatePowerInBtuPerMin(hot->getTemperature(false), cold->getTemperature(false),
                                                    flow->getFlowRateInGallonsPerMinute(false), 0),
                  power);
  // Density is taken at the mean of the hot and cold temperatures, 140 F here.
  EXPECT_NEAR(Energy::calculateDensityInLbsPerCubicFoot(140, 0), energy->calculateDensityInLbsPerCubicFoot(), 0.01);

  physical.setTemperatureInF(Zephyrix::T1, 160);
  clock.advance(std::chrono::seconds(30));
  energy->accumulateEnergy();
  // Each 30 s accumulation adds half a minute of its power, so the interval's energy is the mean
  // of the two powers.
  EXPECT_NEAR(power / 2 + energy->getIntervalPowerInBtuPerMin() / 2,
              energy->getIntervalEnergyInBtuAndResetAccumulator(), 0.01);
  // The hot average is (150 + 160) / 2 = 155.
  EXPECT_NEAR(155, energy->getLastIntervalAverageHotTemperatureInF(), 0.5);
  EXPECT_NEAR(130, energy->getLastIntervalAverageColdTemperatureInF(), 0.5);
  EXPECT_NEAR(3, energy->getLastIntervalAverageFlowInGalPerMin(), 0.01);
  // The next interval averages from scratch.
  EXPECT_EQ(0, hot->getAverage());
  EXPECT_EQ(0, cold->getAverage());
  EXPECT_EQ(0, flow->getAverage());

  // An unknown flow type meters with the analog flow sensor.
  sensorSettings->setEnergyFlowSensorType(static_cast<SensorSettings::EnergyFlowSensorType>(3));
  testing::internal::CaptureStdout();
  clock.advance(std::chrono::seconds(30));
  energy->accumulateEnergy();
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStdout().find("flowType=3 not recognized. Using Grundfos flow by default"));
  EXPECT_GT(energy->getIntervalPowerInBtuPerMin(), 400);
  sensorSettings->setEnergyFlowSensorType(SensorSettings::GRUNDFOS_FLOW);

  // A sensor number that names no sensor meters nothing and says so once per
  // interval.
  for (int badNumber : {7, -1}) {
    sensorSettings->setHotEnergyTemperatureSensorNumber(badNumber);
    // Closing the interval first starts a fresh one, so the single message per interval can be
    // counted over the three accumulations.
    energy->getIntervalEnergyInBtuAndResetAccumulator();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      clock.advance(std::chrono::seconds(30));
      energy->accumulateEnergy();
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, occurrences(errors, "hot sensor number " + std::to_string(badNumber))) << errors;
    // 7 lies past the sensors and -1 before them. Both give zero power, zero energy and zero
    // density.
    EXPECT_EQ(0, energy->getIntervalPowerInBtuPerMin());
    EXPECT_EQ(0, energy->getIntervalEnergyInBtuAndResetAccumulator());
    EXPECT_EQ(0, energy->calculateDensityInLbsPerCubicFoot());
  }

  setCurrentClock(nullptr);
}

}  // namespace
