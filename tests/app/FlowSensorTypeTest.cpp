/*
 * Checks that only setting 2 selects the pulse meter, while 0, 1 and the out-of-range values 3 and
 * -1 all give the VFS sensor.
 */
#include <gtest/gtest.h>

#include "src/app/Zephyrix.h"

TEST(FlowSensorTypeFromSettings, PulseMeterOnlyForPulse) {
  const struct {
    int setting;
    Zephyrix::FlowSensorType expected;
  } cases[] = {{2, Zephyrix::PULSE_FLOW_SENSOR},
               {1, Zephyrix::VFS_FLOW_SENSOR},
               {0, Zephyrix::VFS_FLOW_SENSOR},
               {3, Zephyrix::VFS_FLOW_SENSOR},
               {-1, Zephyrix::VFS_FLOW_SENSOR}};
  for (const auto& row : cases) {
    EXPECT_EQ(row.expected,
              Zephyrix::getFlowSensorTypeFromSettings(static_cast<SensorSettings::EnergyFlowSensorType>(row.setting)))
        << row.setting;
  }
}
