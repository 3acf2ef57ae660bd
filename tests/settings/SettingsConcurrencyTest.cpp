// The tree is written by the web and display threads while every worker
// reads it: a reader sees a document before or after a load, never half of
// one, and strings never tear.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/settings/SettingsSandbox.h"

namespace {

// All threads below share one tree on this fixture's sandbox, so the display thread's saves land
// in the sandboxed settings file.
class SettingsConcurrency : public SettingsSandbox {
 protected:
  // Everything but the date-time section (whose zone is set once per load).
  static Json::Value withoutDatetime(Json::Value document) {
    // The document is taken by value, so the caller's copy keeps its date-time section.
    document.removeMember("datetimeSettings");
    return document;
  }
};

TEST_F(SettingsConcurrency, ReadersSeeWholeLoadsOnly) {
  std::string hashes[2];
  // The hashes are made once here and written into both documents, so each load stores a known
  // hash. The two passwords differ in length, so a torn read matches neither hash.
  for (std::string& hash : hashes) {
    LoginSettings login;
    ASSERT_TRUE(login.setPassword(&hash == &hashes[0] ? "first password" : "a much longer second password"));
    hash = login.getPasswordHash();
  }
  Json::Value documents[2] = {
      parse(R"({"systemSettings": {"systemType": 1},
                "operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 9, "offDifferentialTemperature": 4}},
                "sensorSettings": {"temperatureSensorNames": ["Collector", "Tank"]},
                "networkSettings": {"wifiSsid": "north field", "wifiPassphrase": "short"}})"),
      parse(
          R"({"systemSettings": {"systemType": 5},
                "operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 20, "offDifferentialTemperature": 7}},
                "sensorSettings": {"temperatureSensorNames": ["Panel outlet on the barn roof", "Storage"]},
                "networkSettings": {"wifiSsid": "south", "wifiPassphrase": "a considerably longer pass phrase"}})")};
  documents[0]["loginSettings"]["loginPasswordHash"] = hashes[0];
  documents[1]["loginSettings"]["loginPasswordHash"] = hashes[1];
  Json::Value expected[2];
  // Each document is loaded into a tree of its own, which gives the exact snapshot a reader may
  // see after that load.
  for (int which = 0; which < 2; ++which) {
    Settings settings;
    ::testing::internal::CaptureStdout();
    settings.loadFromJsonObject(documents[which]);
    ::testing::internal::GetCapturedStdout();
    expected[which] = withoutDatetime(settings.getJsonObject());
  }

  Settings settings;
  ::testing::internal::CaptureStdout();
  // This load happens before any thread starts, so readers never see the tree before its first
  // load. Standard output stays captured until every thread ends, because loads print.
  settings.loadFromJsonObject(documents[0]);
  const int LOADS = 200;
  std::atomic<bool> loading{true};
  std::atomic<int> mixedSnapshots{0};
  std::atomic<int> mixedValues{0};
  std::atomic<int> snapshots{0};

  std::thread web([&] {
    // Loads alternate, starting with document 1. With 200 loads, the last one is 200 % 2 = 0,
    // which is document 0.
    for (int load = 1; load <= LOADS; ++load) settings.loadFromJsonObject(documents[load % 2]);
    loading = false;
  });
  std::thread display([&] {
    // Each do-while runs at least once, so every reader and the saver act even if the loads finish
    // first.
    do {
      settings.saveToFile();
    } while (loading);
  });
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    do {
      Json::Value snapshot = withoutDatetime(settings.getJsonObject());
      if (snapshot != expected[0] && snapshot != expected[1]) ++mixedSnapshots;
      ++snapshots;
    } while (loading);
  });
  workers.emplace_back([&] {
    // The section pointer is taken once and then read across all 200 loads, so loads must keep the
    // same section object in place.
    SolarRelaySettings* solar = settings.getOperationSettings()->getSolarRelaySettings();
    do {
      int on = solar->getOnDifferentialTemperature();
      std::string password = settings.getLoginSettings()->getPasswordHash();
      std::string name = settings.getSensorSettings()->getTemperatureSensorName(0);
      std::string ssid = settings.getNetworkSettings()->getWifiSsid();
      // Each field is checked on its own. A mix of fields from the two documents passes this
      // check; a half-written value does not.
      if ((on != 9 && on != 20) || (password != hashes[0] && password != hashes[1]) ||
          (name != "Collector" && name != "Panel outlet on the barn roof") ||
          (ssid != "north field" && ssid != "south")) {
        ++mixedValues;
      }
    } while (loading);
  });
  web.join();
  display.join();
  for (std::thread& worker : workers) worker.join();
  ::testing::internal::GetCapturedStdout();

  // Shows that the whole-tree check actually ran.
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(0, mixedSnapshots.load());
  EXPECT_EQ(0, mixedValues.load());
  // Whatever save came last, the file holds one whole document.
  Json::Value saved = withoutDatetime(parse(readWholeFile(settingsFile())));
  // Compared as styled text, the saved file must match one of the two whole documents.
  EXPECT_TRUE(saved.toStyledString() == expected[0].toStyledString() ||
              saved.toStyledString() == expected[1].toStyledString());
}

}  // namespace
