#ifndef ZEPHYRIX_PULSEFLOW_H
#define ZEPHYRIX_PULSEFLOW_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "src/sensors/FlowSensor.h"

namespace BlackLib {
class BlackEQEP;
}

// The pulse flow meter on the quadrature counter ("Pulse Flow"). The
// operation thread calls updateReading about once a second. A slow meter
// gives a pulse every few seconds, so the pulses of one second say little:
// the flow is the rate between the last several pulses, over a window long
// enough that a steady flow reads steady, and it is held until the next
// update.
class PulseFlow : public FlowSensor {
 public:
  // The rate is taken over at least this long, or over at least
  // WINDOW_PULSES pulses when they come sooner. The counter is read once a
  // pass, so a pulse's time is known to within a pass; over this span that
  // is under 2 % of the rate.
  static constexpr double WINDOW_SECONDS = 60.0;
  static constexpr int64_t WINDOW_PULSES = 100;
  // No pulse for this long: the flow has stopped.
  static constexpr double NO_PULSE_SECONDS = 60.0;

  PulseFlow(BlackLib::BlackEQEP* pulseInput, const std::string& name);

  // The held flow; the counter is not touched.
  float getFlowRateInGallonsPerMinute(bool updateStats) override;
  void updateReading() override;

  // Gallons per minute for a pulse rate; the sign of the rate (the direction
  // of the flow) does not matter, and a meter constant of 0 gives 0.
  static float gallonsPerMinuteForPulseRate(float pulsesPerSecond, float pulsesPerGallon);
  // Its inverse: the pulses a meter gives at a flow over some seconds.
  static double pulsesForFlow(double gallonsPerMinute, double seconds, double pulsesPerGallon);

 private:
  // A pass that saw pulses: when, and all the pulses counted up to it.
  struct Arrival {
    double seconds;
    int64_t pulses;
  };

  // Forgets the pulses seen: the next pulse starts a new window.
  void restart();
  // The pulse rate over the window of arrivals (0 with fewer than two).
  double windowRate() const;

  BlackLib::BlackEQEP* pulseInput_;
  // Kept by the operation thread alone.
  int64_t position_ = 0;
  int64_t pulsesCounted_ = 0;
  double lastSeconds_;
  // At most WINDOW_PULSES + 1 entries: each holds at least one pulse more.
  std::deque<Arrival> arrivals_;
  float pulseRate_ = 0.0f;
  float pulsesPerGallon_ = 10.0f;
  std::atomic<float> flowRateInGallonsPerMinute_{0.0f};
};

#endif
