#ifndef ZEPHYRIX_PASSTIMING_H
#define ZEPHYRIX_PASSTIMING_H

#include <chrono>
#include <cstdint>
#include <mutex>

// Times the passes of a worker paced by a pause between passes, on the
// current clock: how long each pass worked, and how late it started against
// the time it was due (the end of the previous pass plus the pause). A pass
// counts as late when it starts more than `lateAfter` after it was due: a
// worker held up by a lock, a slow link or a starved processor shows here.
//
// The worker calls passStarted() and passEnded(); any thread reads figures().
class PassTiming {
 public:
  PassTiming(std::chrono::nanoseconds pause, std::chrono::nanoseconds lateAfter);

  void passStarted();
  void passEnded();

  struct Figures {
    std::uint64_t passes = 0;
    std::uint64_t latePasses = 0;
    double maxLatenessSeconds = 0.0;
    double maxDurationSeconds = 0.0;
  };
  Figures figures() const;

 private:
  static std::int64_t nowNanoseconds();

  const std::int64_t pause_;
  const std::int64_t lateAfter_;
  mutable std::mutex mutex_;
  Figures figures_;
  std::int64_t passStart_ = 0;
  std::int64_t due_ = 0;  // 0: no pass has ended yet
};

#endif
