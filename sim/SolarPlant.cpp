#include "sim/SolarPlant.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double SECONDS_PER_HOUR = 3600.0;
constexpr double SECONDS_PER_DAY = 86400.0;

constexpr double celsiusFromFahrenheit(double fahrenheit) { return (fahrenheit - 32.0) / 1.8; }
constexpr double fahrenheitFromCelsius(double celsius) { return celsius * 1.8 + 32.0; }
constexpr double radiansFromDegrees(double degrees) { return degrees * PI / 180.0; }

constexpr double JOULES_PER_BTU = 1055.05585;
constexpr double CUBIC_METERS_PER_GALLON = 3.785411784e-3;

// Water, both in the tank and in the collector loop.
constexpr double WATER_DENSITY_IN_KG_PER_CUBIC_METER = 1000.0;
constexpr double WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN = 4186.0;

constexpr double kgPerSecondFromGallonsPerMinute(double gallonsPerMinute) {
  return gallonsPerMinute * CUBIC_METERS_PER_GALLON * WATER_DENSITY_IN_KG_PER_CUBIC_METER / 60.0;
}

// Site and day: 40 degrees north on the March equinox, clock time taken as
// solar time, so the sun rises at 6:00, culminates at 12:00 and sets at 18:00.
constexpr double SITE_LATITUDE_IN_DEGREES = 40.0;
constexpr double DAY_OF_YEAR = 80.0;
// Collectors face due south, tilted at the latitude.
constexpr double COLLECTOR_TILT_IN_DEGREES = 40.0;
// Extraterrestrial beam and the clear-sky transmittance of the air-mass
// model: beam normal = 1353 * 0.7^(AM^0.678); diffuse on the horizontal is a
// tenth of the beam normal.
constexpr double SOLAR_CONSTANT_IN_WATTS_PER_SQUARE_METER = 1353.0;
constexpr double CLEAR_SKY_TRANSMITTANCE = 0.7;
constexpr double AIR_MASS_EXPONENT = 0.678;
constexpr double DIFFUSE_FRACTION_OF_BEAM = 0.1;

// Ambient air: coolest at sunrise, warmest at 15:00.
constexpr double DAWN_AMBIENT_CELSIUS = celsiusFromFahrenheit(55.0);
constexpr double AFTERNOON_AMBIENT_CELSIUS = celsiusFromFahrenheit(80.0);
constexpr double WARMEST_TIME_OF_DAY_IN_SECONDS = 15.0 * SECONDS_PER_HOUR;

// Two 2.5 m2 glazed flat-plate collectors with typical certified rating
// coefficients (intercept and slope of the efficiency line against
// (Tin - Tamb) / G), measured at the usual test flow of 0.02 kg/s per m2.
constexpr double COLLECTOR_AREA_IN_SQUARE_METERS = 5.0;
constexpr double FR_TAU_ALPHA = 0.70;
constexpr double FR_UL_IN_WATTS_PER_SQUARE_METER_KELVIN = 4.0;
constexpr double TEST_FLOW_IN_KG_PER_SECOND_SQUARE_METER = 0.02;
// Absorber, glazing, frame and fluid: about 8 kJ/K per m2 of collector.
constexpr double COLLECTOR_HEAT_CAPACITY_IN_JOULES_PER_KELVIN = 8000.0 * COLLECTOR_AREA_IN_SQUARE_METERS;

// Collector loop: a variable-speed pump gives 3 gpm at 100 %, a fixed-speed
// pump 1.5 gpm.
constexpr double FULL_SPEED_LOOP_FLOW_IN_GALLONS_PER_MINUTE = 3.0;
constexpr double FIXED_SPEED_LOOP_FLOW_IN_GALLONS_PER_MINUTE = 1.5;

// The tank: 80 gal in two equal nodes, in a room at 68 F.
constexpr double TANK_VOLUME_IN_GALLONS = 80.0;
constexpr double TANK_NODE_MASS_IN_KG =
    TANK_VOLUME_IN_GALLONS * CUBIC_METERS_PER_GALLON * WATER_DENSITY_IN_KG_PER_CUBIC_METER / 2.0;
constexpr double TANK_NODE_HEAT_CAPACITY_IN_JOULES_PER_KELVIN =
    TANK_NODE_MASS_IN_KG * WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN;
constexpr double TANK_LOSS_COEFFICIENT_IN_WATTS_PER_KELVIN = 2.5;
constexpr double ROOM_CELSIUS = celsiusFromFahrenheit(68.0);

// Household draws: 64 gal a day spread over the hours (per mille of the
// day's volume, hour 0 first), with a morning and an evening peak.
constexpr double DAILY_DRAW_IN_GALLONS = 64.0;
constexpr int HOURLY_DRAW_PER_MILLE[24] = {5,  5,  5,  5,  5,  20, 70, 100, 80, 60, 50, 45,
                                           45, 40, 35, 35, 40, 50, 70, 80,  65, 50, 30, 10};
constexpr int sumOfHourlyDraws() {
  int sum = 0;
  for (int perMille : HOURLY_DRAW_PER_MILLE) sum += perMille;
  return sum;
}
static_assert(sumOfHourlyDraws() == 1000, "the hourly draws make up the day's volume");
constexpr double MAINS_WATER_CELSIUS = celsiusFromFahrenheit(55.0);

// Longest internal step; every explicit update stays far below its time
// constant (the shortest, the collector at full flow, is about 50 s).
constexpr double MAXIMUM_SUBSTEP_IN_SECONDS = 1.0;

double wrapTimeOfDay(double seconds) {
  double wrapped = std::fmod(seconds, SECONDS_PER_DAY);
  return wrapped < 0.0 ? wrapped + SECONDS_PER_DAY : wrapped;
}

double solarDeclinationInRadians() {
  return radiansFromDegrees(23.45) * std::sin(2.0 * PI * (284.0 + DAY_OF_YEAR) / 365.0);
}

double hourAngleInRadians(double timeOfDayInSeconds) {
  return 2.0 * PI * (timeOfDayInSeconds - SECONDS_PER_DAY / 2.0) / SECONDS_PER_DAY;
}

double sunriseTimeOfDayInSeconds() {
  double cosSunsetHourAngle =
      -std::tan(radiansFromDegrees(SITE_LATITUDE_IN_DEGREES)) * std::tan(solarDeclinationInRadians());
  double sunsetHourAngle = std::acos(std::clamp(cosSunsetHourAngle, -1.0, 1.0));
  return SECONDS_PER_DAY / 2.0 * (1.0 - sunsetHourAngle / PI);
}

// Clear-sky global irradiance on the collector plane.
double irradianceOnCollector(double timeOfDayInSeconds) {
  double latitude = radiansFromDegrees(SITE_LATITUDE_IN_DEGREES);
  double declination = solarDeclinationInRadians();
  double hourAngle = hourAngleInRadians(timeOfDayInSeconds);
  double cosZenith = std::sin(latitude) * std::sin(declination) +
                     std::cos(latitude) * std::cos(declination) * std::cos(hourAngle);
  if (cosZenith <= 0.0) return 0.0;
  // Kasten and Young's air mass stays finite down to the horizon.
  double zenithInDegrees = std::acos(cosZenith) * 180.0 / PI;
  double airMass = 1.0 / (cosZenith + 0.50572 * std::pow(96.07995 - zenithInDegrees, -1.6364));
  double beamNormal = SOLAR_CONSTANT_IN_WATTS_PER_SQUARE_METER *
                      std::pow(CLEAR_SKY_TRANSMITTANCE, std::pow(airMass, AIR_MASS_EXPONENT));
  // A south-facing plane tilted by beta sees the sun as a horizontal plane
  // at latitude (phi - beta) does.
  double tilt = radiansFromDegrees(COLLECTOR_TILT_IN_DEGREES);
  double cosIncidence = std::sin(latitude - tilt) * std::sin(declination) +
                        std::cos(latitude - tilt) * std::cos(declination) * std::cos(hourAngle);
  double diffuseHorizontal = DIFFUSE_FRACTION_OF_BEAM * beamNormal;
  return beamNormal * std::max(0.0, cosIncidence) + diffuseHorizontal * (1.0 + std::cos(tilt)) / 2.0;
}

double ambientCelsius(double timeOfDayInSeconds) {
  // Half a cosine up from sunrise to the warmest hour, half a cosine down
  // from there to the next sunrise.
  static const double sunrise = sunriseTimeOfDayInSeconds();
  double t = timeOfDayInSeconds < sunrise ? timeOfDayInSeconds + SECONDS_PER_DAY : timeOfDayInSeconds;
  double fractionOfSwing;
  if (t <= WARMEST_TIME_OF_DAY_IN_SECONDS) {
    fractionOfSwing = (t - sunrise) / (WARMEST_TIME_OF_DAY_IN_SECONDS - sunrise);
  } else {
    fractionOfSwing = 1.0 + (t - WARMEST_TIME_OF_DAY_IN_SECONDS) /
                                (sunrise + SECONDS_PER_DAY - WARMEST_TIME_OF_DAY_IN_SECONDS);
  }
  return DAWN_AMBIENT_CELSIUS +
         (AFTERNOON_AMBIENT_CELSIUS - DAWN_AMBIENT_CELSIUS) * (1.0 - std::cos(PI * fractionOfSwing)) / 2.0;
}

double drawInCubicMetersPerSecond(double timeOfDayInSeconds) {
  int hour = std::min(23, static_cast<int>(timeOfDayInSeconds / SECONDS_PER_HOUR));
  return DAILY_DRAW_IN_GALLONS * HOURLY_DRAW_PER_MILLE[hour] / 1000.0 * CUBIC_METERS_PER_GALLON /
         SECONDS_PER_HOUR;
}

double loopFlowInGallonsPerMinute(const SolarPlant::Inputs& inputs) {
  if (!inputs.relay1Closed) return 0.0;
  if (!inputs.collectorPumpSpeedUsed) return FIXED_SPEED_LOOP_FLOW_IN_GALLONS_PER_MINUTE;
  return FULL_SPEED_LOOP_FLOW_IN_GALLONS_PER_MINUTE * std::clamp(inputs.collectorPumpPercent, 0.0, 100.0) /
         100.0;
}

// The rated FR falls with the flow: FR(m) = m cp / (A F'UL) * (1 - exp(-A F'UL / (m cp))),
// with F'UL recovered from the rating at the test flow. Returns FR(m) / FR(test).
// The outlet then always lies between the inlet and the stagnation
// temperature: however slow the flow, the loop gains no heat from nowhere.
double heatRemovalFactorRatio(double loopMassFlowInKgPerSecond) {
  constexpr double TEST_CAPACITY_RATE_IN_WATTS_PER_SQUARE_METER_KELVIN =
      TEST_FLOW_IN_KG_PER_SECOND_SQUARE_METER * WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN;
  static const double fPrimeUl = -TEST_CAPACITY_RATE_IN_WATTS_PER_SQUARE_METER_KELVIN *
                                 std::log(1.0 - FR_UL_IN_WATTS_PER_SQUARE_METER_KELVIN /
                                                    TEST_CAPACITY_RATE_IN_WATTS_PER_SQUARE_METER_KELVIN);
  auto frUl = [](double capacityRatePerSquareMeter) {
    return capacityRatePerSquareMeter * (1.0 - std::exp(-fPrimeUl / capacityRatePerSquareMeter));
  };
  double capacityRate = loopMassFlowInKgPerSecond * WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN /
                        COLLECTOR_AREA_IN_SQUARE_METERS;
  return frUl(capacityRate) / frUl(TEST_CAPACITY_RATE_IN_WATTS_PER_SQUARE_METER_KELVIN);
}

}  // namespace

SolarPlant::SolarPlant(double timeOfDayInSeconds, double tankTemperatureInF)
    : collectorCelsius_(ambientCelsius(wrapTimeOfDay(timeOfDayInSeconds))),
      tankBottomCelsius_(celsiusFromFahrenheit(tankTemperatureInF)),
      tankTopCelsius_(tankBottomCelsius_),
      ambientCelsius_(collectorCelsius_),
      irradianceInWattsPerSquareMeter_(irradianceOnCollector(wrapTimeOfDay(timeOfDayInSeconds))) {}

void SolarPlant::step(const Inputs& inputs) {
  loopFlowInGallonsPerMinute_ = loopFlowInGallonsPerMinute(inputs);
  double loopMassFlow = kgPerSecondFromGallonsPerMinute(loopFlowInGallonsPerMinute_);
  double elapsed = std::max(0.0, inputs.elapsedInSeconds);
  int substeps = static_cast<int>(std::ceil(elapsed / MAXIMUM_SUBSTEP_IN_SECONDS));
  double substep = substeps > 0 ? elapsed / substeps : 0.0;
  double start = inputs.timeOfDayInSeconds - elapsed;
  for (int i = 0; i < substeps; ++i) {
    advance(substep, wrapTimeOfDay(start + (i + 0.5) * substep), loopMassFlow);
  }
  double now = wrapTimeOfDay(inputs.timeOfDayInSeconds);
  ambientCelsius_ = ambientCelsius(now);
  irradianceInWattsPerSquareMeter_ = irradianceOnCollector(now);
}

void SolarPlant::advance(double seconds, double timeOfDayInSeconds, double loopMassFlowInKgPerSecond) {
  double irradiance = irradianceOnCollector(timeOfDayInSeconds);
  double ambient = ambientCelsius(timeOfDayInSeconds);
  double loopCapacityRate = loopMassFlowInKgPerSecond * WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN;
  double drawCapacityRate = drawInCubicMetersPerSecond(timeOfDayInSeconds) *
                            WATER_DENSITY_IN_KG_PER_CUBIC_METER * WATER_SPECIFIC_HEAT_IN_JOULES_PER_KG_KELVIN;

  // Collector: the Hottel-Whillier-Bliss gain at the inlet (tank bottom)
  // temperature while the loop flows, which at steady state puts the outlet at
  // Tin + Q / (m cp). Stagnant, the absorber loses heat at its own temperature
  // and settles at Tamb + G (tau alpha) / UL.
  double collectorGain;
  if (loopMassFlowInKgPerSecond > 0.0) {
    double ratio = heatRemovalFactorRatio(loopMassFlowInKgPerSecond);
    collectorGain =
        COLLECTOR_AREA_IN_SQUARE_METERS * ratio *
        (FR_TAU_ALPHA * irradiance - FR_UL_IN_WATTS_PER_SQUARE_METER_KELVIN * (tankBottomCelsius_ - ambient));
  } else {
    collectorGain =
        COLLECTOR_AREA_IN_SQUARE_METERS *
        (FR_TAU_ALPHA * irradiance - FR_UL_IN_WATTS_PER_SQUARE_METER_KELVIN * (collectorCelsius_ - ambient));
  }
  double heatToTank = loopCapacityRate * (collectorCelsius_ - tankBottomCelsius_);

  // Tank: the loop takes water from the bottom and returns it to the top,
  // pushing top water down; a draw takes water from the top and lets mains
  // water into the bottom, pushing bottom water up. Each node loses heat to
  // the room through half the tank's UA.
  double nodeLossCoefficient = TANK_LOSS_COEFFICIENT_IN_WATTS_PER_KELVIN / 2.0;
  double topLoss = nodeLossCoefficient * (tankTopCelsius_ - ROOM_CELSIUS);
  double bottomLoss = nodeLossCoefficient * (tankBottomCelsius_ - ROOM_CELSIUS);
  double topGain = loopCapacityRate * (collectorCelsius_ - tankTopCelsius_) +
                   drawCapacityRate * (tankBottomCelsius_ - tankTopCelsius_) - topLoss;
  double bottomGain = loopCapacityRate * (tankTopCelsius_ - tankBottomCelsius_) +
                      drawCapacityRate * (MAINS_WATER_CELSIUS - tankBottomCelsius_) - bottomLoss;

  heatDeliveredInJoules_ += heatToTank * seconds;
  standbyLossInJoules_ += (topLoss + bottomLoss) * seconds;
  drawHeatInJoules_ += drawCapacityRate * (tankTopCelsius_ - MAINS_WATER_CELSIUS) * seconds;
  hotWaterDrawnInCubicMeters_ += drawInCubicMetersPerSecond(timeOfDayInSeconds) * seconds;

  collectorCelsius_ += (collectorGain - heatToTank) * seconds / COLLECTOR_HEAT_CAPACITY_IN_JOULES_PER_KELVIN;
  tankTopCelsius_ += topGain * seconds / TANK_NODE_HEAT_CAPACITY_IN_JOULES_PER_KELVIN;
  tankBottomCelsius_ += bottomGain * seconds / TANK_NODE_HEAT_CAPACITY_IN_JOULES_PER_KELVIN;
  // Colder water on top sinks: the nodes mix.
  if (tankTopCelsius_ < tankBottomCelsius_) {
    tankTopCelsius_ = tankBottomCelsius_ = (tankTopCelsius_ + tankBottomCelsius_) / 2.0;
  }
}

double SolarPlant::getCollectorTemperatureInF() const { return fahrenheitFromCelsius(collectorCelsius_); }

double SolarPlant::getTankBottomTemperatureInF() const { return fahrenheitFromCelsius(tankBottomCelsius_); }

double SolarPlant::getTankTopTemperatureInF() const { return fahrenheitFromCelsius(tankTopCelsius_); }

double SolarPlant::getAmbientTemperatureInF() const { return fahrenheitFromCelsius(ambientCelsius_); }

double SolarPlant::getIrradianceInWattsPerSquareMeter() const { return irradianceInWattsPerSquareMeter_; }

double SolarPlant::getLoopFlowInGallonsPerMinute() const { return loopFlowInGallonsPerMinute_; }

double SolarPlant::getHeatDeliveredInBtu() const { return heatDeliveredInJoules_ / JOULES_PER_BTU; }

double SolarPlant::getStandbyLossInBtu() const { return standbyLossInJoules_ / JOULES_PER_BTU; }

double SolarPlant::getHotWaterDrawnInGallons() const {
  return hotWaterDrawnInCubicMeters_ / CUBIC_METERS_PER_GALLON;
}

double SolarPlant::getDrawHeatInBtu() const { return drawHeatInJoules_ / JOULES_PER_BTU; }

double SolarPlant::getStoredHeatInBtu() const {
  return TANK_NODE_HEAT_CAPACITY_IN_JOULES_PER_KELVIN *
         (tankTopCelsius_ + tankBottomCelsius_ - 2.0 * MAINS_WATER_CELSIUS) / JOULES_PER_BTU;
}
