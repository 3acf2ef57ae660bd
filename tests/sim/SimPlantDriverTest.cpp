/*
 * Checks the simulated plant driver, which sits between a SimBoard and a SolarPlant. The driver
 * reads the board's relay GPIO to run the plant's loop. It writes the plant's temperatures and
 * flow back as channel voltages and an eQEP count, and the controller's own sensor conversions
 * read those. The fixture hands the plant to the driver and keeps a raw pointer to it, then
 * applies the initial inputs before any step. Scenario lines become steps that pin single wires. A
 * driver built without a plant keeps fixed manual temperatures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "sim/Scenario.h"
#include "sim/SimPlantDriver.h"
#include "sim/SolarPlant.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/NtcThermistor.h"
#include "src/sensors/SensorChannels.h"
#include "support/BoardSandbox.h"

namespace {

constexpr double NOON = 12 * 3600.0;

// The temperature a thermistor input shows, through the controller's own
// conversion.
double thermistorInF(SimBoard& board, int sensorNumber) {
  // The thermistor channel for the given sensor index goes through the NTC conversion; for
  // example, 37.78 °C × 1.8 + 32 gives 100 °F.
  double volts = board.getChannelVoltage(SensorChannels::TEMPERATURE[sensorNumber]);
  return NtcThermistor::temperatureInCelciusForVolts(volts) * 1.8 + 32.0;
}

// Parses one scenario line and returns its first step. A parse error becomes a test failure
// carrying the parser's message, and at(0) throws if the line produced no step.
Scenario::Step stepOf(const std::string& line) {
  Scenario scenario;
  std::istringstream text(line);
  EXPECT_EQ(0, scenario.parse(text)) << scenario.getErrorMessage();
  return scenario.getSteps().at(0);
}

class SimPlantDriverTest : public ::testing::Test {
 protected:
  void startSunny() {
    auto plant = std::make_unique<SolarPlant>(NOON, 100.0);
    // A non-owning pointer, so tests can read the plant after ownership moves into the driver; it
    // stays valid only while driver_ lives.
    plant_ = plant.get();
    driver_ = std::make_unique<SimPlantDriver>(sandbox_.board(), std::move(plant));
    driver_->applyInitialInputs();
  }

  BoardSandbox sandbox_;
  SolarPlant* plant_ = nullptr;
  std::unique_ptr<SimPlantDriver> driver_;
};

}  // namespace

TEST_F(SimPlantDriverTest, RelayOneOnTheBoardRunsTheLoopAndTheSensorsShowThePlant) {
  startSunny();
  SimBoard& board = sandbox_.board();
  EXPECT_NEAR(100.0, thermistorInF(board, 1), 0.2);
  // Relay 1 is still open, so a minute of simulation leaves the loop stopped.
  driver_->step(60.0, NOON + 60.0);
  EXPECT_EQ(0.0, plant_->getLoopFlowInGallonsPerMinute());

  board.setGpioValue(66, 1);  // the controller closes relay 1
  driver_->step(60.0, NOON + 120.0);
  double flow = plant_->getLoopFlowInGallonsPerMinute();
  EXPECT_GT(flow, 0.0);
  double volts = board.getChannelVoltage(SensorChannels::VFS_FLOW);
  // The board voltage is the divided-down sensor output. Multiplying by the divider ratio recovers
  // the sensor's own volts before the flow conversion turns them into litres and then gallons per
  // minute.
  float sensorVolts = static_cast<float>(AnalogInput::SENSOR_DIVIDER_RATIO * volts);
  EXPECT_NEAR(flow, FlowSensor::convertLitersToGallons(GrundfosFlow::litersPerMinuteForSensorVolts(sensorVolts, 2, 40)),
              0.05);
  // The pulse meter counts the same loop: 10 pulses a gallon by default,
  // two counts a pulse, about a second's worth after the next step.
  driver_->step(1.0, NOON + 121.0);
  long long count = 0;
  ASSERT_TRUE(board.getEqepPosition(&count));
  // The pump ran through the 60 s step and this 1 s step, 61 s in all. At 3 gal/min, for example,
  // that expects 3 × 10 × 2 × 61 / 60 = 61 counts, within 2.
  EXPECT_NEAR(flow * 10.0 * 2.0 * 61.0 / 60.0, static_cast<double>(count), 2.0);
  EXPECT_NEAR(plant_->getCollectorTemperatureInF(), thermistorInF(board, 0), 0.5);
  EXPECT_NEAR(plant_->getTankBottomTemperatureInF(), thermistorInF(board, 1), 0.2);
  EXPECT_NEAR(plant_->getTankTopTemperatureInF(), thermistorInF(board, 2), 0.2);
  // The driver's reported heat must equal the plant's own figure exactly, not approximately.
  EXPECT_EQ(plant_->getHeatDeliveredInBtu(), driver_->getPlantState().heatDeliveredInBtu);
}

TEST_F(SimPlantDriverTest, AScenarioStepHoldsItsWireAgainstThePlant) {
  startSunny();
  SimBoard& board = sandbox_.board();
  // T2 is pinned at 150 °F and T1 is opened; ten minutes of pumping must change neither.
  driver_->apply(stepOf("0 T2 150"));
  driver_->apply(stepOf("0 T1 open"));
  // The open-input voltage is captured now, so it can be compared after the plant has been
  // stepped.
  double openVolts = board.getChannelVoltage(SensorChannels::TEMPERATURE[0]);
  board.setGpioValue(66, 1);
  for (int minute = 1; minute <= 10; ++minute) driver_->step(60.0, NOON + 60.0 * minute);
  EXPECT_EQ(openVolts, board.getChannelVoltage(SensorChannels::TEMPERATURE[0]));
  EXPECT_NEAR(150.0, thermistorInF(board, 1), 0.2);
  // T3 is still the plant's.
  EXPECT_NEAR(plant_->getTankTopTemperatureInF(), thermistorInF(board, 2), 0.2);
}

TEST_F(SimPlantDriverTest, ContactsStartOpenAndFollowTheScenario) {
  BoardSandbox& sandbox = sandbox_;
  // A null plant: inputs come only from the initial values and scenario steps.
  SimPlantDriver driver(sandbox.board(), nullptr);
  driver.applyInitialInputs();
  // Z1..Z4, ZCOM, OPTION2, S1: a closed contact pulls its line low.
  for (int gpio : {45, 68, 23, 26, 46, 27, 47}) EXPECT_EQ(1, sandbox.board().getGpioValue(gpio)) << gpio;
  driver.apply(stepOf("0 Z2 closed"));
  driver.apply(stepOf("0 S1 press"));
  // Z2 is 68 and S1 is 47 in the list above; a closed contact and a pressed switch both read 0.
  EXPECT_EQ(0, sandbox.board().getGpioValue(68));
  EXPECT_EQ(0, sandbox.board().getGpioValue(47));
  driver.apply(stepOf("0 S1 release"));
  EXPECT_EQ(1, sandbox.board().getGpioValue(47));
  // The manual plant's temperatures stay where they are put.
  EXPECT_NEAR(SimPlantDriver::MANUAL_TEMPERATURE_IN_F, thermistorInF(sandbox.board(), 4), 0.2);
  // An hour of simulated time moves nothing when there is no plant.
  driver.step(3600.0, NOON);
  EXPECT_NEAR(SimPlantDriver::MANUAL_TEMPERATURE_IN_F, thermistorInF(sandbox.board(), 4), 0.2);
  EXPECT_FALSE(driver.hasPlant());
}
