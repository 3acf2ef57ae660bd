#ifndef ZEPHYRIX_AQUASTATMODE_H
#define ZEPHYRIX_AQUASTATMODE_H

// Whether an aquastat (relay two, relay three) heats or cools: a heating
// aquastat closes below its on temperature, a cooling one above it. Stored as
// an int: a posted value outside the list is kept as given.
enum AquastatMode : int { AQUASTAT_HEATING_MODE = 0, AQUASTAT_COOLING_MODE = 1 };

#endif
