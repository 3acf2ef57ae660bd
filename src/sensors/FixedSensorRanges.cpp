/*
 * Built once, on the first call, and returned by reference to every caller.
 */
#include "src/sensors/FixedSensorRanges.h"

const FixedSensorRanges& defaultSensorRanges() {
  static const FixedSensorRanges ranges;
  return ranges;
}
