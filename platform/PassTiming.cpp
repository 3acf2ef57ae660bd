#include "platform/PassTiming.h"

#include <algorithm>

#include "platform/Clock.h"

namespace {
// The wall clock can be set while the controller runs (by the user, or by
// NTP after a start without network). A step that large is a change of the
// clock, not a pass that waited: it is not counted either way.
const std::int64_t CLOCK_STEP_NANOSECONDS = std::int64_t{600} * 1000000000;

double toSeconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }
}  // namespace

PassTiming::PassTiming(std::chrono::nanoseconds pause, std::chrono::nanoseconds lateAfter)
    : pause_(pause.count()), lateAfter_(lateAfter.count()) {}

std::int64_t PassTiming::nowNanoseconds() {
  struct timespec now = currentClock().now();
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void PassTiming::passStarted() {
  std::int64_t now = nowNanoseconds();
  std::lock_guard<std::mutex> lock(mutex_);
  passStart_ = now;
  ++figures_.passes;
  if (due_ == 0) return;
  std::int64_t lateness = now - due_;
  if (lateness < 0 || lateness > CLOCK_STEP_NANOSECONDS) return;
  figures_.maxLatenessSeconds = std::max(figures_.maxLatenessSeconds, toSeconds(lateness));
  if (lateness > lateAfter_) ++figures_.latePasses;
}

void PassTiming::passEnded() {
  std::int64_t now = nowNanoseconds();
  std::lock_guard<std::mutex> lock(mutex_);
  std::int64_t duration = now - passStart_;
  if (duration >= 0 && duration <= CLOCK_STEP_NANOSECONDS) {
    figures_.maxDurationSeconds = std::max(figures_.maxDurationSeconds, toSeconds(duration));
  }
  due_ = now + pause_;
}

PassTiming::Figures PassTiming::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}
