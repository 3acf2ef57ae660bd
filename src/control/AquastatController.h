#ifndef ZEPHYRIX_AQUASTAT_CONTROLLER_H
#define ZEPHYRIX_AQUASTAT_CONTROLLER_H

class Relay;

// Aquastat on relay 2 (combination systems, relay two's settings) or on
// relay 3 (aquastat mode, relay three's settings). Heating closes the relay
// below the on temperature less the hysteresis and opens it above the on
// temperature; cooling mirrors that. Below the off temperature (the low
// limit) the relay is always closed. With thermostats in use the relay runs
// only while an enabled zone calls. It keeps no state beyond the relay.
class AquastatController {
 public:
  void run(Relay* relay);
};

#endif
