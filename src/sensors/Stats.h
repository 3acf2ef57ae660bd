#ifndef ZEPHYRIX_STATS_H
#define ZEPHYRIX_STATS_H

#include <mutex>

// Running mean of the samples since the last reset. The energy meter feeds
// and resets it from the log and monitor threads while others read it, so
// the sum and the count change together under a small lock.
class Stats {
 public:
  void updateAverage(float sample);
  // 0 while there are no samples.
  float getAverage() const;
  void resetAverage();

 private:
  mutable std::mutex mutex_;
  float accumulatedAverage_ = 0.0f;
  int samplesInAverage_ = 0;
};

#endif
