#ifndef ZEPHYRIX_SAFEOUTPUTS_H
#define ZEPHYRIX_SAFEOUTPUTS_H

#include <vector>

#include "hal/BlackDefinitions.h"

class Relay;
class VariableSpeedPump;

// The state the plant is left in whenever the controller does not run: the
// three relays open (no backup heater, no pump on a relay) and both pump
// outputs at 0 %. The service runs `zephyrix --safe-outputs` after the
// process is gone, whatever ended it; the controller applies the same on an
// orderly stop.
class SafeOutputs {
 public:
  // The output terminals of the board: relays 1..3 and the collector and
  // storage pump signals.
  static const BlackLib::gpioName RELAY_PINS[3];
  static const BlackLib::pwmName PUMP_PWMS[2];

  // Writes only the output pins (nothing else of the board is claimed) and
  // returns; every object it makes is released before it returns.
  static void apply();
  // The same on a running application's relays and pumps.
  static void apply(const std::vector<Relay*>& relays, const std::vector<VariableSpeedPump*>& pumps);
};

#endif
