#ifndef ZEPHYRIX_AQUASTATMODE_H
#define ZEPHYRIX_AQUASTATMODE_H

// Whether an aquastat (relay two, relay three) heats or cools: a heating
// aquastat closes below its on temperature, a cooling one above it. Stored as
// an int: a posted value outside the list is kept as given.
enum AquastatMode : int { AQUASTAT_HEATING_MODE = 0, AQUASTAT_COOLING_MODE = 1 };

// The thermostats an aquastat listens to as bits: Z1 is bit 0 ... Z4 bit 3.
inline unsigned int aquastatThermostatBitfield(bool useZ1, bool useZ2, bool useZ3, bool useZ4) {
  return (useZ1 ? 1u : 0u) | (useZ2 ? 2u : 0u) | (useZ3 ? 4u : 0u) | (useZ4 ? 8u : 0u);
}

#endif
