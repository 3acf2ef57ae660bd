/*
 * Keeps a float sum and a sample count under one mutex. The mean is the sum over the count; for
 * example, samples 10 and 20 give 15.
 */
#include "src/sensors/Stats.h"

void Stats::updateAverage(float sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  accumulatedAverage_ += sample;
  ++samplesInAverage_;
}

float Stats::getAverage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samplesInAverage_ < 1 ? 0.0f : accumulatedAverage_ / static_cast<float>(samplesInAverage_);
}

void Stats::resetAverage() {
  std::lock_guard<std::mutex> lock(mutex_);
  accumulatedAverage_ = 0.0f;
  samplesInAverage_ = 0;
}
