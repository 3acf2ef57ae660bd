/*
 * Checks the solar plant simulation for physical plausibility, over whole days and over single
 * steps. run() steps a SolarPlant through a span of time: before each step a decide callback sets
 * the relay and pump inputs, and after it an observe callback sees the plant. The day tests cover
 * an idle loop that stagnates, a 9:00–17:00 loop, and two days of differential control that must
 * balance energy exactly. They also check that step size does not change the results. The loop
 * tests pin down the flow for each relay and pump-speed input, and how pump speed moves the
 * collector temperature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "sim/SolarPlant.h"

namespace {

constexpr double HOUR = 3600.0;
constexpr double DAY = 24 * HOUR;
// Only the efficiency ratio uses this, as the collector area the delivered heat is divided by.
constexpr double COLLECTOR_AREA_IN_SQUARE_METERS = 5.0;
// Converts delivered BTU to joules for the efficiency ratio.
constexpr double JOULES_PER_BTU = 1055.05585;

// Runs the plant from `from` to `to` (seconds since the first midnight) in
// steps of `stepSeconds`; `decide` sets the outputs for the step starting at
// the given time, `observe` sees the plant after each step.
void run(SolarPlant& plant, double from, double to, double stepSeconds,
         const std::function<void(double, SolarPlant::Inputs&)>& decide,
         const std::function<void(double, const SolarPlant&)>& observe) {
  // The 1e-9 margin stops floating drift from adding a near-empty last step. The last step is
  // shortened instead: from 0 to 25 in steps of 10 gives 10, 10, 5.
  for (double t = from; t < to - 1e-9; t += stepSeconds) {
    SolarPlant::Inputs inputs;
    inputs.elapsedInSeconds = std::min(stepSeconds, to - t);
    // The inputs carry the time of day at the end of the step, wrapped into one day. A step of 10
    // s starting at 86390 ends at time of day 0.
    inputs.timeOfDayInSeconds = std::fmod(t + inputs.elapsedInSeconds, DAY);
    // decide sees the start of the step, while observe, below, sees its end.
    decide(t, inputs);
    plant.step(inputs);
    observe(t + inputs.elapsedInSeconds, plant);
  }
}

// Compares the step's start time, so the relay is closed for steps starting from 9:00 up to, but
// not including, 17:00.
void loopNineToFive(double t, SolarPlant::Inputs& inputs) {
  double timeOfDay = std::fmod(t, DAY);
  inputs.relay1Closed = timeOfDay >= 9 * HOUR && timeOfDay < 17 * HOUR;
}

void loopIdle(double, SolarPlant::Inputs&) {}

void ignore(double, const SolarPlant&) {}

}  // namespace

// The loop never runs. The tank, starting at 120 F, may only lose heat, and the collector heats
// and cools with the sun and the air alone.
TEST(PlantDay, IdleLoopStagnatesTheCollectorWhileTheTankOnlyCools) {
  SolarPlant plant(0, 120.0);
  double previousBottom = plant.getTankBottomTemperatureInF();
  double previousTop = plant.getTankTopTemperatureInF();
  double peakIrradiance = 0;
  run(plant, 0, DAY, 10, loopIdle, [&](double t, const SolarPlant& p) {
    SCOPED_TRACE(t);
    // The 1e-9 slack lets a value that did not change pass despite rounding.
    EXPECT_LE(p.getTankBottomTemperatureInF(), previousBottom + 1e-9);
    EXPECT_LE(p.getTankTopTemperatureInF(), previousTop + 1e-9);
    EXPECT_LE(p.getTankBottomTemperatureInF(), p.getTankTopTemperatureInF() + 1e-9);
    previousBottom = p.getTankBottomTemperatureInF();
    previousTop = p.getTankTopTemperatureInF();
    EXPECT_EQ(0.0, p.getLoopFlowInGallonsPerMinute());
    peakIrradiance = std::max(peakIrradiance, p.getIrradianceInWattsPerSquareMeter());
    // Exact equality works because steps of 10 s from 0 keep t a whole number.
    if (t == 5 * HOUR || t == 23 * HOUR) {  // night: the collector has cooled to the air
      EXPECT_EQ(0.0, p.getIrradianceInWattsPerSquareMeter());
      EXPECT_NEAR(p.getAmbientTemperatureInF(), p.getCollectorTemperatureInF(), 3.0);
    }
    if (t == 6 * HOUR) {
      EXPECT_NEAR(55.0, p.getAmbientTemperatureInF(), 0.5);
    }
    if (t == 15 * HOUR) {
      EXPECT_NEAR(80.0, p.getAmbientTemperatureInF(), 0.5);
    }
    if (t == 12 * HOUR) {  // stagnating in the noon sun
      EXPECT_GT(p.getCollectorTemperatureInF(), 300.0);
      EXPECT_LT(p.getCollectorTemperatureInF(), 420.0);
    }
  });
  EXPECT_GE(peakIrradiance, 900.0);
  EXPECT_LE(peakIrradiance, 1000.0);
  // With the relay never closed, no heat can reach the tank.
  EXPECT_EQ(0.0, plant.getHeatDeliveredInBtu());
  // The plant draws 64 gal in a day on its own, with no input asking for it.
  EXPECT_NEAR(64.0, plant.getHotWaterDrawnInGallons(), 0.01);
  EXPECT_LT(plant.getTankTopTemperatureInF(), 100.0);
}

TEST(PlantDay, LoopRunningNineToFiveDeliversAPlausibleDayOfHeat) {
  SolarPlant plant(0, 100.0);
  double storedAtStart = plant.getStoredHeatInBtu();
  double irradiationInJoulesPerSquareMeter = 0;
  double stagnantCollector = 0;
  // Integrates irradiance over time: each observed value times the 10 s step gives J/m².
  run(plant, 0, DAY, 10, loopNineToFive, [&](double t, const SolarPlant& p) {
    irradiationInJoulesPerSquareMeter += p.getIrradianceInWattsPerSquareMeter() * 10;
    // The observation at 9:00 ends the last idle step, so this is the collector after a morning of
    // stagnation.
    if (t == 9 * HOUR) stagnantCollector = p.getCollectorTemperatureInF();
    if (t == 9 * HOUR + 600) {  // ten minutes of flow pull the collector down toward the tank
      // A closed relay with no pump speed in use gives the fixed 1.5 gpm.
      EXPECT_EQ(1.5, p.getLoopFlowInGallonsPerMinute());
      EXPECT_LT(p.getCollectorTemperatureInF(), stagnantCollector - 60.0);
    }
    if (t == 13 * HOUR) {
      EXPECT_GT(p.getCollectorTemperatureInF(), p.getTankBottomTemperatureInF());
      EXPECT_LT(p.getCollectorTemperatureInF(), p.getTankBottomTemperatureInF() + 20.0);
    }
  });
  EXPECT_GT(stagnantCollector, 180.0);
  // Hand estimate: 5 m2 of collector, a clear day's 5-7 kWh/m2 on its plane,
  // 35-60 % of it into the tank: roughly 35 to 70 kBTU.
  double irradiationInKwhPerSquareMeter = irradiationInJoulesPerSquareMeter / 3.6e6;
  EXPECT_GT(irradiationInKwhPerSquareMeter, 5.0);
  EXPECT_LT(irradiationInKwhPerSquareMeter, 7.5);
  // Efficiency is heat into the tank over sunlight on the collector. For example, 50,000 BTU is
  // about 52.75 MJ; 6 kWh/m² on 5 m² is 108 MJ; the ratio is about 0.49.
  double efficiency = plant.getHeatDeliveredInBtu() * JOULES_PER_BTU /
                      (irradiationInJoulesPerSquareMeter * COLLECTOR_AREA_IN_SQUARE_METERS);
  EXPECT_GT(efficiency, 0.35);
  EXPECT_LT(efficiency, 0.60);
  EXPECT_GT(plant.getHeatDeliveredInBtu(), 35000.0);
  EXPECT_LT(plant.getHeatDeliveredInBtu(), 60000.0);
  // After a day of 64 gal of draws the tank is still warmer than at dawn.
  EXPECT_GT(plant.getStoredHeatInBtu(), storedAtStart + 5000.0);
  EXPECT_GT(plant.getTankTopTemperatureInF(), 120.0);
}

TEST(PlantDay, EnergyBalanceHoldsOverTwoDaysOfDifferentialControl) {
  // A differential controller with a variable-speed pump, uneven step sizes,
  // a nightly cooling run and a run that crosses midnight.
  SolarPlant plant(14 * HOUR, 110.0);
  double storedAtStart = plant.getStoredHeatInBtu();
  // The step sizes cycle through 1, 2.5, 10 and 7 s, so the balance cannot depend on an even step.
  const double stepCycle[] = {1.0, 2.5, 10.0, 7.0};
  size_t stepIndex = 0;
  double t = 14 * HOUR;
  int switchOns = 0;
  bool relayClosed = false;
  while (t < 14 * HOUR + 2 * DAY) {
    double differential = plant.getCollectorTemperatureInF() - plant.getTankBottomTemperatureInF();
    // Hysteresis on the collector-to-tank-bottom differential, measured before the step. The relay
    // closes at 18 F or more and stays closed while the differential is above 5 F.
    bool closeRelay = relayClosed ? differential > 5.0 : differential >= 18.0;
    // The bool adds 1 for each open-to-closed switch.
    switchOns += closeRelay && !relayClosed;
    relayClosed = closeRelay;
    // Between 22:00 and 23:00 the loop runs anyway, as in vacation cooling:
    // the cold collector returns water colder than the tank.
    bool coolingHour = std::fmod(t, DAY) >= 22 * HOUR && std::fmod(t, DAY) < 23 * HOUR;
    double deliveredBefore = plant.getHeatDeliveredInBtu();
    SolarPlant::Inputs inputs;
    inputs.elapsedInSeconds = stepCycle[stepIndex++ % std::size(stepCycle)];
    t += inputs.elapsedInSeconds;
    inputs.timeOfDayInSeconds = std::fmod(t, DAY);
    inputs.relay1Closed = relayClosed || coolingHour;
    inputs.collectorPumpSpeedUsed = true;
    // Speed is 5 % per degree of differential, clamped to 20–100 %: 2 F gives 20 %, 10 F gives 50
    // %, 30 F gives 100 %. The cooling hour runs at 50 % whatever the differential.
    inputs.collectorPumpPercent = coolingHour ? 50.0 : std::clamp(differential * 5.0, 20.0, 100.0);
    plant.step(inputs);
    if (coolingHour) {
      // Delivered heat is a net figure, so a loop that returns colder water lowers it.
      EXPECT_LT(plant.getHeatDeliveredInBtu(), deliveredBefore);
    }
    // Colder water never stays on top of warmer water.
    ASSERT_GE(plant.getTankTopTemperatureInF(), plant.getTankBottomTemperatureInF() - 1e-9) << t;
  }
  EXPECT_GE(switchOns, 2);
  EXPECT_GT(plant.getHeatDeliveredInBtu(), 60000.0);
  // Two days at 64 gal each.
  EXPECT_NEAR(128.0, plant.getHotWaterDrawnInGallons(), 0.01);
  double storedChange = plant.getStoredHeatInBtu() - storedAtStart;
  // Stored heat must change by exactly what came in, less standby loss and hot-water draws, to
  // within 1 BTU.
  double balance = plant.getHeatDeliveredInBtu() - plant.getStandbyLossInBtu() - plant.getDrawHeatInBtu();
  EXPECT_NEAR(storedChange, balance, 1.0);
  EXPECT_GT(plant.getStandbyLossInBtu(), 2000.0);
  EXPECT_GT(plant.getDrawHeatInBtu(), 30000.0);
}

// Runs the same 20 hours with 1 s, 10 s and 300 s steps and compares each to the 1 s run.
// Temperatures must agree within 0.2 F, and delivered heat within 0.5 %.
TEST(PlantDay, StepSizeDoesNotChangeTheDay) {
  struct Result {
    double bottom, top, collector, delivered;
  };
  std::vector<Result> results;
  // 20 hours and the 9:00 and 17:00 switch times are whole multiples of 300 s, so no run has a
  // partial step.
  for (double stepSeconds : {1.0, 10.0, 300.0}) {
    SolarPlant plant(0, 100.0);
    run(plant, 0, 20 * HOUR, stepSeconds, loopNineToFive, ignore);
    results.push_back({plant.getTankBottomTemperatureInF(), plant.getTankTopTemperatureInF(),
                       plant.getCollectorTemperatureInF(), plant.getHeatDeliveredInBtu()});
  }
  for (const Result& result : results) {
    EXPECT_NEAR(results[0].bottom, result.bottom, 0.2);
    EXPECT_NEAR(results[0].top, result.top, 0.2);
    EXPECT_NEAR(results[0].collector, result.collector, 0.2);
    EXPECT_NEAR(results[0].delivered, result.delivered, 0.005 * results[0].delivered);
  }
}

TEST(PlantLoop, FlowFollowsRelayAndPumpSpeed) {
  struct Case {
    bool relayClosed;
    bool speedUsed;
    double percent;
    double gallonsPerMinute;
  };
  // A closed relay without speed control gives a fixed 1.5 gpm whatever the percent. With speed
  // control the flow is 3.0 gpm times the percent, clamped to 0–100 %: 20 % gives 0.6 gpm, 150 %
  // gives 3.0 and −10 % gives 0.
  const Case cases[] = {
      {false, false, 0, 0.0}, {false, true, 100, 0.0}, {true, false, 0, 1.5}, {true, false, 40, 1.5},
      {true, true, 100, 3.0}, {true, true, 50, 1.5},   {true, true, 20, 0.6}, {true, true, 0, 0.0},
      {true, true, 150, 3.0}, {true, true, -10, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.relayClosed << " " << c.speedUsed << " " << c.percent);
    // A fresh plant for each case, so one case's state cannot leak into the next.
    SolarPlant plant(12 * HOUR, 100.0);
    SolarPlant::Inputs inputs;
    inputs.elapsedInSeconds = 10;
    inputs.timeOfDayInSeconds = 12 * HOUR + 10;
    inputs.relay1Closed = c.relayClosed;
    inputs.collectorPumpSpeedUsed = c.speedUsed;
    inputs.collectorPumpPercent = c.percent;
    plant.step(inputs);
    EXPECT_NEAR(c.gallonsPerMinute, plant.getLoopFlowInGallonsPerMinute(), 1e-9);
  }
}

TEST(PlantLoop, SlowerFlowRunsTheCollectorHotterButNeverAboveStagnation) {
  // Two hours of a steady noon sun at each pump speed; 0 % is stagnation.
  std::vector<double> collector, bottom;
  for (double percent : {0.0, 1.0, 5.0, 20.0, 100.0}) {
    SolarPlant plant(12 * HOUR, 100.0);
    SolarPlant::Inputs inputs;
    inputs.elapsedInSeconds = 10;
    // The time of day stays fixed at noon, so the sun does not move during the 720 steps of 10 s,
    // that is two hours.
    inputs.timeOfDayInSeconds = 12 * HOUR;
    inputs.relay1Closed = true;
    inputs.collectorPumpSpeedUsed = true;
    inputs.collectorPumpPercent = percent;
    for (int i = 0; i < 720; ++i) plant.step(inputs);
    collector.push_back(plant.getCollectorTemperatureInF());
    bottom.push_back(plant.getTankBottomTemperatureInF());
  }
  for (size_t i = 1; i < collector.size(); ++i) {
    SCOPED_TRACE(i);
    // Each faster speed must leave the collector strictly cooler. 0 % comes first, so no speed can
    // exceed stagnation.
    EXPECT_LT(collector[i], collector[i - 1]);
    // Even at full speed the collector stays warmer than the tank bottom it feeds.
    EXPECT_GT(collector[i], bottom[i]);
  }
}
