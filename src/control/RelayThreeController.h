#ifndef ZEPHYRIX_RELAY_THREE_CONTROLLER_H
#define ZEPHYRIX_RELAY_THREE_CONTROLLER_H

#include <ctime>

class Relay;

// The modes of relay 3 besides the aquastat: gas backup, the two-window
// timer, the simple differential and hot-water recirculation. None of them
// sets the operation status.
class RelayThreeController {
 public:
  // Below this T3 the gas tank's second sensor counts as not fitted.
  static constexpr float GAS_TANK_MIN_TEMP = 35.0f;
  // The maintain option keeps T3 at this temperature whatever the gas set
  // temperature.
  static constexpr float GAS_TANK_MAINTAIN_TEMP = 120.0f;
  static constexpr double GAS_TANK_GALLONS = 75.0;
  // Margin added to the burner's recovery time, minutes.
  static constexpr double GAS_RECOVERY_MARGIN_MINUTES = 10.0;
  static constexpr float GALLONS_PER_LITER = 0.264172f;
  static constexpr time_t RECIRC_PRECHARGE_DURATION = 900;
  static constexpr time_t RECIRC_STANDBY_DEFAULT_DURATION = 180;
  static constexpr int RECIRC_STANDBY_START_MINUTE1 = 0;
  static constexpr int RECIRC_STANDBY_START_MINUTE2 = 30;

  // Calls the gas burner as late in each hour as still lets it make up the
  // coming hour's draw, with a margin.
  void runGasTankController();
  // Closes the relay while either window of relay three's timers is on.
  void runTimerRelay(Relay* relay);
  // Differential between two sensors with a high limit on the cold side;
  // the solar high limit enables it in the "only if solar is off at high
  // limit" mode.
  void runSimpleDifferentialController(bool solarHighLimitActive);
  // Recirculation pump on flow demand, in pre-charge windows and in short
  // runs on the hour and half hour of standby windows.
  void runRecirculationController();

  bool isSimpleHighLimitActive() const { return simpleHighLimitActive_; }

 private:
  // Pre-charge and standby windows; true when one of them holds the relay.
  bool recirculationWindowDemand(time_t now);
  // Whether a hold ending at endTime, length seconds long, still runs at now;
  // ends it when the clock was set back.
  static bool holdRuns(time_t& endTime, time_t now, time_t length);

  bool simpleHighLimitActive_ = false;
  time_t recircFlowDetectEndTime_ = 0;
  time_t recircStandbyEndTime_ = 0;
};

#endif
