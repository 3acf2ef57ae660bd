#ifndef ZEPHYRIX_SOLARPLANT_H
#define ZEPHYRIX_SOLARPLANT_H

// The physical plant behind the simulated board on a clear day: two glazed
// flat-plate collectors on a south roof, an 80 gal two-node stratified tank
// in a heated room, the collector loop switched by relay 1, and a household
// drawing hot water. Pure model: no board I/O, no clock, not thread-safe.
//
// SI units inside (metres, kilograms, seconds, watts, joules, degrees
// Celsius); the interface speaks the controller's units (F, gpm, BTU).
class SolarPlant {
 public:
  // What the controller and the clock give the plant for one step.
  struct Inputs {
    // Simulated seconds since the previous step (any length; long steps are
    // split internally).
    double elapsedInSeconds = 0.0;
    // Local time of day at the end of the step, seconds since midnight;
    // drives the sun, the ambient temperature and the hot water draws.
    double timeOfDayInSeconds = 0.0;
    bool relay1Closed = false;
    // The collector pump speed output, when the installation uses it; a
    // fixed-speed pump otherwise.
    bool collectorPumpSpeedUsed = false;
    double collectorPumpPercent = 0.0;
  };

  // Starts at the given local time of day with the whole tank at one
  // temperature and the collector at ambient temperature.
  SolarPlant(double timeOfDayInSeconds, double tankTemperatureInF);

  void step(const Inputs& inputs);

  // T1: collector (absorber outlet).
  double getCollectorTemperatureInF() const;
  // T2: lower tank node.
  double getTankBottomTemperatureInF() const;
  // T3: upper tank node.
  double getTankTopTemperatureInF() const;
  double getAmbientTemperatureInF() const;
  // Global irradiance on the collector plane (what a pyranometer mounted
  // beside the collectors reads).
  double getIrradianceInWattsPerSquareMeter() const;
  double getLoopFlowInGallonsPerMinute() const;

  // Running totals since construction. Heat delivered is what the loop
  // brought into the tank (negative while it runs with a cold collector).
  double getHeatDeliveredInBtu() const;
  double getStandbyLossInBtu() const;
  // Hot water drawn, and the heat it carried out above the mains temperature.
  double getHotWaterDrawnInGallons() const;
  double getDrawHeatInBtu() const;
  // Heat stored in the tank above the mains water temperature.
  double getStoredHeatInBtu() const;

 private:
  void advance(double seconds, double timeOfDayInSeconds, double loopMassFlowInKgPerSecond);

  double collectorCelsius_;
  double tankBottomCelsius_;
  double tankTopCelsius_;
  double ambientCelsius_;
  double irradianceInWattsPerSquareMeter_;
  double loopFlowInGallonsPerMinute_ = 0.0;
  double heatDeliveredInJoules_ = 0.0;
  double standbyLossInJoules_ = 0.0;
  double drawHeatInJoules_ = 0.0;
  double hotWaterDrawnInCubicMeters_ = 0.0;
};

#endif
