#ifndef ZEPHYRIX_SIM_PASSRECORD_H
#define ZEPHYRIX_SIM_PASSRECORD_H

#include <json/json.h>

#include <array>
#include <ctime>
#include <string>

class Zephyrix;

// What the controller saw and did in one operation pass, as the simulator
// traces and reports it.
struct PassRecord {
  // The plant's own state at the time of the pass (sunny plant only).
  struct Plant {
    double collectorTemperatureInF = 0.0;
    double tankBottomTemperatureInF = 0.0;
    double tankTopTemperatureInF = 0.0;
    double heatDeliveredInBtu = 0.0;
  };

  time_t epochSeconds = 0;
  // T1 .. T7 as the controller's sensors read them.
  std::array<float, 7> temperaturesInF{};
  float vfsFlowInGallonsPerMinute = 0.0f;
  float pulseFlowInGallonsPerMinute = 0.0f;
  float pressureInPsi = 0.0f;
  std::array<bool, 3> relaysClosed{};
  std::array<float, 2> pumpPercentSpeeds{};
  int status = 0;
  std::string message;
  bool override = false;
  // What the meter has accumulated in the open interval, BTU.
  float meteredIntervalEnergyInBtu = 0.0f;
  bool hasPlant = false;
  Plant plant;

  // Reads the controller's state through its own objects right after an
  // operation pass, on the operation thread: a sensor's value is the
  // reading the controller made of it in this second, and only a sensor it
  // did not read is read here, as the controller reads it (the plant steps
  // between passes, never during one); the outputs are read back from the
  // board. No plant part.
  static PassRecord capture(const Zephyrix& application);

  // The trace object: "t", "time", "T", "flow" {"vfs", "pulse"}, "pressure",
  // "relays", "pumps", "status", "message", "override", "meteredIntervalBtu" and, with a plant,
  // "plant" {"collector", "tankBottom", "tankTop", "heatDeliveredBtu"}.
  Json::Value toJson() const;
  // One line for the console: time, T1..T3, flow, relay 1, collector pump,
  // status.
  std::string toStatusLine() const;
};

#endif
