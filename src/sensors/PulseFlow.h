#ifndef ZEPHYRIX_PULSEFLOW_H
#define ZEPHYRIX_PULSEFLOW_H

#include <atomic>
#include <cstdint>
#include <string>

#include "src/sensors/FlowSensor.h"

namespace BlackLib {
class BlackEQEP;
}

// The pulse flow meter on the quadrature counter ("Pulse Flow"). The
// operation thread calls updateReading about once a second; it turns the
// pulses counted since the last whole second into a flow that is held until
// the next update.
class PulseFlow : public FlowSensor {
 public:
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
  BlackLib::BlackEQEP* pulseInput_;
  // Kept by the operation thread alone.
  int64_t position_ = 0;
  int64_t lastTime_;
  float pulseRate_ = 0.0f;
  float pulsesPerGallon_ = 10.0f;
  std::atomic<float> flowRateInGallonsPerMinute_{0.0f};
};

#endif
