#ifndef ZEPHYRIX_SOLAR_CONTROLLER_H
#define ZEPHYRIX_SOLAR_CONTROLLER_H

// Controls relay 1 and the collector pump (and, on commercial systems, relay 2
// and the storage pump on the storage side of the heat exchanger): freeze
// recirculation, the residential differential controller with drain-back,
// vacation cooling and the tank high limit, and the two commercial pump-speed
// controllers. The flags persist across passes and give the hysteresis; they
// are shared by the residential and commercial controllers, so a change of
// system type keeps them.
class SolarController {
 public:
  static constexpr float DESIRED_HX_TEMP_DIFF = 15.0f;
  static constexpr float LEGACY_P_GAIN = 10.0f;
  static constexpr float LEGACY_IDEAL_FLOW = 0.6f;
  static constexpr float FLOW_CONTROL_K1_GLYCOL = 0.037f;
  static constexpr float FLOW_CONTROL_K1_WATER = 0.025f;
  static constexpr float FLOW_CONTROL_K2 = 1.85f;
  static constexpr float CONTROL_RAMP_INCREMENT = 1.0f;
  static constexpr float PLENAR_A_SQFT = 24.0f;
  static constexpr float PLENAR_B_SQFT = 32.0f;
  static constexpr float PLENAR_C_SQFT = 40.0f;
  static constexpr float LEGACY_MIN_ON_PWM_SPEED = 20.0f;
  static constexpr float VACATION_ON_PWM_SPEED = 50.0f;
  static constexpr float VACATION_OFF_PWM_SPEED = 0.0f;
  static constexpr float VACATION_MODE_DIFFERENTIAL = 15.0f;
  // Freeze recirculation is released only this far above its set point.
  static constexpr float FREEZE_RELEASE_BAND = 3.0f;
  // A differential this large with the pump stopped means the collector
  // loop has drained back.
  static constexpr float DRAINBACK_DIFFERENTIAL = 100.0f;

  // Updates and returns the freeze recirculation state for the collector
  // temperature.
  bool isFreezeRecirculationActive(float collectorTemperature);

  // Follows the collector against its high limit: reached at the limit,
  // left below the limit minus the hysteresis. Called on every pass, also
  // while the override runs, so that the limit still holds when the
  // override ends; tracked whether or not the protection is on (the alarm
  // reports it either way). A faulted reading leaves it as it was.
  void updateCollectorHighLimit(float collectorTemperature, bool collectorFaulted);
  bool isCollectorHighLimitActive() const { return collectorHighLimitActive_; }
  // The collector is at its limit and the protection is on: relay 1 stays
  // open and the collector pump stopped.
  bool isCollectorProtectionHolding() const;

  // Residential solar control of relay 1 (and the collector pump speed when
  // the variable-speed collector pump is in use).
  void runDifferentialController(float collectorTemperature);

  // Commercial controllers: proportional pump speeds, or the collector pump
  // ramped towards a target mass flow.
  void runLegacyCommercialController(float collectorTemperature);
  void runCommercialController(float collectorTemperature);

  // Relay 1 (and with alsoRelayTwoAndPumps relay 2 and the variable-speed
  // pumps) on or off for vacation cooling.
  void setVacationOutputs(bool on, bool alsoRelayTwoAndPumps);

  // Relay 1 open and the collector pump stopped; relay 2 open and the
  // storage pump stopped.
  static void stopCollectorSide();
  static void stopStorageSide();

  bool isVacationActive() const { return vacationActive_; }
  bool isHighLimitActive() const { return highLimitActive_; }
  float getTargetMassFlowRate() const { return targetMassFlowRate_; }
  float getMassFlowRate() const { return massFlowRate_; }
  float getMassFlowError() const { return massFlowError_; }
  float getFlowControlDensity() const { return flowControlDensity_; }

 private:
  enum class CommercialVariant { LEGACY, MASS_FLOW };

  // Collector minus tank, with the tank as T2 or as the mean of T2 and T3.
  static float readTankTemperature();
  // Vacation cooling; true when it decided the outputs of this pass.
  bool runVacation(float tankTemperature, float differential, bool alsoRelayTwoAndPumps);
  // Updates and returns the tank high limit.
  bool updateHighLimit(float tankTemperature, float differential);
  // Vacation, high limit and the run condition of both commercial
  // controllers; true when the controller is to run its pumps this pass.
  bool runCommercialCommonPart(float collectorTemperature, CommercialVariant variant, float* differential);
  float computeMassFlowRampSpeed(float collectorTemperature, float differential);
  static float legacyProportionalSpeed(float hotTemperature, float coldTemperature);

  bool vacationActive_ = false;
  bool freezeActive_ = false;
  bool highLimitActive_ = false;
  bool collectorHighLimitActive_ = false;
  float massFlowError_ = 0.0f;
  float targetMassFlowRate_ = 0.0f;
  float massFlowRate_ = 0.0f;
  float flowControlDensity_ = 0.0f;
};

#endif
