/*
 * Checks the bounded history behind the web charts. A RingVector keeps the newest values up to a
 * fixed capacity. SensorHistory captures one point per call from the simulated sensors into
 * parallel rings of temperatures, flow, energy and time. Each test drives the application's own
 * history through the fixture's manual clock and simulated inputs, then reads back the chart JSON,
 * the label lists or the raw rings. Every series and label list must keep the same length, even
 * while another thread is capturing.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "src/records/RingVector.h"
#include "src/records/SensorHistory.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "tests/records/RecordsFixture.h"

namespace {

using Z = Zephyrix;

// With capacity 36 and the values 1 to 40 added, the four oldest (1 to 4) are dropped, so index i
// ends up holding 5 + i.
TEST(RingVector, KeepsTheNewestElementsOldestFirst) {
  RingVector<unsigned int> ring(36);
  EXPECT_EQ(0u, ring.getJsonObject().size());
  // Reading an empty ring does not fail: it returns zero and prints this exact message on stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, ring.read(0));
  EXPECT_EQ("Error: can't read from empty buffer.\n", testing::internal::GetCapturedStderr());

  for (unsigned int value = 1; value <= 40; ++value) {
    ring.add(value);
    // The size grows by one per add until it reaches the cap, for example 10 after the tenth add
    // and still 36 after the 37th.
    EXPECT_EQ(std::min(value, 36u), ring.size());
  }
  EXPECT_EQ(36u, ring.getMaxSize());
  Json::Value array = ring.getJsonObject();
  ASSERT_EQ(36u, array.size());
  // Both read(i) and the JSON array run oldest first, so position 0 holds 5 and position 35 holds
  // 40.
  for (unsigned i = 0; i < 36; ++i) {
    EXPECT_EQ(5 + i, ring.read(i));
    EXPECT_EQ(5 + i, array[i].asUInt());
  }
}

class SensorHistoryTest : public RecordsFixture {
 protected:
  // This is the application's own history, so its captures read the sensors set through physical_.
  SensorHistory& history() { return *app_->getSensorHistory(); }
};

// Before any capture, each label list holds one empty string instead of being empty, while every
// data series is empty.
TEST_F(SensorHistoryTest, StartsEmptyWithOneEmptyLabel) {
  Json::Value chart = history().getJsonObject();
  Json::Value oneEmptyLabel(Json::arrayValue);
  oneEmptyLabel.append("");
  EXPECT_EQ(oneEmptyLabel, chart["tempSensorHistory"]["intervals"]);
  EXPECT_EQ(oneEmptyLabel, chart["flowRateHistory"]["intervals"]);
  for (unsigned k = 0; k < 7; ++k) {
    EXPECT_EQ("T" + std::to_string(k + 1), chart["tempSensorHistory"]["series"][k]["name"].asString());
    EXPECT_EQ(0u, chart["tempSensorHistory"]["series"][k]["data"].size());
  }
  EXPECT_EQ(0u, chart["flowRateHistory"]["series"][0]["data"].size());
  // The string form is compact, without line breaks.
  EXPECT_EQ(std::string::npos, history().getAsJsonString().find('\n'));
}

TEST_F(SensorHistoryTest, FortyCapturesKeepTheNewestThirtySixWithTheirLabels) {
  // Start at 09:05 local time, one point every ten minutes.
  clock_.setTime(START - 14 * 3600 - 42 * 60 + 9 * 3600 + 5 * 60);
  physical_.setFlowInGallonsPerMinute(2);
  for (int i = 0; i < 40; ++i) {
    physical_.setTemperatureInF(Z::T1, 100 + i);
    // getTimeLabels(1) labels every point, so the single captured point already carries 09:05.
    history().captureDataPoint();
    if (i == 0) {
      EXPECT_EQ("09:05", history().getTimeLabels(1)[0].asString());
    }
    clock_.advance(std::chrono::minutes(10));
  }
  Json::Value chart = history().getJsonObject();
  const Json::Value& temperatures = chart["tempSensorHistory"];
  const Json::Value& flowRate = chart["flowRateHistory"];
  // Forty captures into 36-slot rings drop the first four. The oldest kept point is capture 4, at
  // 09:05 + 40 min = 09:45, and index 29 is 290 minutes later, at 14:35.
  ASSERT_EQ(36u, temperatures["intervals"].size());
  EXPECT_EQ(temperatures["intervals"], flowRate["intervals"]);
  // The four oldest points (09:05 ... 09:35) are gone.
  EXPECT_EQ("09:45", temperatures["intervals"][0].asString());
  EXPECT_EQ("10:05", temperatures["intervals"][2].asString());
  EXPECT_EQ("14:35", temperatures["intervals"][29].asString());
  for (unsigned k = 0; k < 7; ++k) {
    EXPECT_EQ(36u, temperatures["series"][k]["data"].size());
  }
  for (unsigned i = 0; i < 36; ++i) {
    // Capture i set T1 to 100 + i, so kept point j comes from capture j + 4 and holds 104 + j.
    EXPECT_NEAR(104 + i, temperatures["series"][0]["data"][i].asDouble(), 0.1);
  }
  EXPECT_EQ("Flow Rate", flowRate["series"][0]["name"].asString());
  // Flow rate is plotted on y axis 0 and energy on axis 1.
  EXPECT_EQ(0, flowRate["series"][0]["yAxis"].asInt());
  EXPECT_NEAR(2, flowRate["series"][0]["data"][35].asDouble(), 0.01);
  EXPECT_EQ("Energy", flowRate["series"][1]["name"].asString());
  EXPECT_EQ(1, flowRate["series"][1]["yAxis"].asInt());
  EXPECT_EQ(36u, flowRate["series"][1]["data"].size());

  // Every third point labelled.
  Json::Value labels = history().getTimeLabels(3);
  // With a step of 3, only every third point gets a label and the rest are empty strings, so
  // positions 0 and 3 are thirty minutes apart.
  ASSERT_EQ(36u, labels.size());
  EXPECT_EQ("09:45", labels[0].asString());
  EXPECT_EQ("", labels[1].asString());
  EXPECT_EQ("", labels[2].asString());
  EXPECT_EQ("10:15", labels[3].asString());
  EXPECT_EQ(36u, history().getTimeData().size());
  // The clock was advanced once more after the last capture, so the newest time stamp is the
  // current time minus 600 seconds.
  EXPECT_EQ(static_cast<unsigned>(clock_.nowSeconds() - 600), history().getTimeData().read(35));
}

TEST_F(SensorHistoryTest, LabelsAtTheFullHourAndTheFlowSensorOfTheSettings) {
  // START minus 42 minutes is 14:00, which puts the first label on the full hour.
  clock_.setTime(START - 42 * 60);  // 14:00
  physical_.setFlowInGallonsPerMinute(2.5);
  ASSERT_TRUE(physical_.addFlowPulses(0));
  SensorSettings* sensorSettings = app_->getSettings()->getSensorSettings();
  struct Case {
    int flowType;
    bool vfsExpected;
    bool complaint;
  };
  // Grundfos and the unknown type 3 both read the VFS flow of 2.5, and type 3 also prints its
  // fallback notice on stdout. Pulse reads the pulse meter instead.
  const Case cases[] = {{SensorSettings::GRUNDFOS_FLOW, true, false},
                        {SensorSettings::PULSE, false, false},
                        {3, true, true}};
  for (const Case& row : cases) {
    sensorSettings->setEnergyFlowSensorType(static_cast<SensorSettings::EnergyFlowSensorType>(row.flowType));
    testing::internal::CaptureStdout();
    history().captureDataPoint();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(row.complaint, printed.find("flowType=3 not recognized. Using Grundfos flow by default\n") !=
                                 std::string::npos)
        << printed;
    // The newest point sits at size() - 1, because the ring is oldest first.
    RingVector<float> flows = history().getFlowData();
    // The pulse meter has counted nothing.
    EXPECT_NEAR(row.vfsExpected ? 2.5 : 0.0, flows.read(flows.size() - 1), 0.01) << row.flowType;
  }
  EXPECT_EQ("14:00", history().getTimeLabels(1)[0].asString());
}

// The log thread captures while the web renders: every chart holds whole
// points, the same number in every series and label list.
TEST_F(SensorHistoryTest, ChartsRenderedDuringCapturesHoldWholePoints) {
  std::atomic<bool> done{false};
  // Sixty captures run on their own thread while the main thread keeps rendering charts.
  std::thread capturer([&] {
    for (int i = 0; i < 60; ++i) {
      history().captureDataPoint();
    }
    done.store(true);
  });
  int charts = 0;
  // The loop renders at least once, even if every capture finishes before the first render.
  while (!done.load() || charts == 0) {
    Json::Value chart = history().getJsonObject();
    ++charts;
    unsigned points = chart["flowRateHistory"]["series"][1]["data"].size();
    // A chart rendered before the first capture has nothing to compare.
    if (points == 0) {
      continue;
    }
    // Each list is compared with the energy series. A point added to some lists but not yet to
    // others would show up here as a length mismatch.
    EXPECT_EQ(points, chart["flowRateHistory"]["intervals"].size());
    EXPECT_EQ(points, chart["flowRateHistory"]["series"][0]["data"].size());
    for (unsigned k = 0; k < 7; ++k) {
      EXPECT_EQ(points, chart["tempSensorHistory"]["series"][k]["data"].size());
    }
  }
  capturer.join();
  // Sixty captures leave the 36-point cap full.
  EXPECT_EQ(36u, history().getEnergyData().size());
}

}  // namespace
