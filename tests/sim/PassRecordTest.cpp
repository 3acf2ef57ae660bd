#include <gtest/gtest.h>

#include <chrono>

#include "platform/VirtualClock.h"
#include "sim/PassRecord.h"
#include "sim/SimSensors.h"
#include "src/app/Zephyrix.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/TemperatureSensor.h"
#include "support/BoardSandbox.h"

// The trace takes what the controller read in the pass's second, and reads
// only the sensors it did not read, so tracing neither doubles the
// controller's conversions nor shows a value older than a second.
TEST(PassRecordCapture, TakesTheControllersReadingsOfThisSecondAndReadsTheRest) {
  BoardSandbox sandbox;
  VirtualClock clock(1710900000, VirtualClock::Mode::MANUAL);
  setCurrentClock(&clock);
  // As on the board, the application object is never destroyed.
  static Zephyrix* const zephyrix = new Zephyrix();
  SimSensors physical(sandbox.board());
  physical.setTemperatureInF(Zephyrix::T1, 100.0);
  physical.setTemperatureInF(Zephyrix::T3, 120.0);
  physical.setFlowInGallonsPerMinute(3.0);
  // The pass reads T1, the energy meter the flow.
  zephyrix->getTemperatureSensor(Zephyrix::T1)->getTemperature(false);
  zephyrix->getGrundfosFlow()->getFlowRateInGallonsPerMinute(true);
  physical.setTemperatureInF(Zephyrix::T1, 150.0);
  physical.setTemperatureInF(Zephyrix::T3, 130.0);
  physical.setFlowInGallonsPerMinute(5.0);

  PassRecord record = PassRecord::capture(*zephyrix);
  EXPECT_NEAR(100.0f, record.temperaturesInF[Zephyrix::T1], 0.5f);
  EXPECT_NEAR(3.0f, record.vfsFlowInGallonsPerMinute, 0.02f);
  EXPECT_NEAR(130.0f, record.temperaturesInF[Zephyrix::T3], 0.5f);

  clock.advance(std::chrono::seconds(1));
  record = PassRecord::capture(*zephyrix);
  EXPECT_NEAR(150.0f, record.temperaturesInF[Zephyrix::T1], 0.5f);
  EXPECT_NEAR(5.0f, record.vfsFlowInGallonsPerMinute, 0.02f);
  setCurrentClock(nullptr);
}
