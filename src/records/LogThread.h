#ifndef ZEPHYRIX_LOGTHREAD_H
#define ZEPHYRIX_LOGTHREAD_H

#include <ctime>
#include <vector>

#include "hal/BlackThread.h"

// The clock of the records: at minutes 0, 10, ..., 50 of every hour it
// appends a status row to both CSV data logs and captures a history point;
// every 30 s it lets the energy meter integrate. Wakes every 5 s.
class LogThread : public BlackLib::BlackThread {
 public:
  // Positions the next save time on the first one later than the current
  // local minute.
  LogThread();

  // The minute of the hour of the next save.
  int getSaveTime() const { return saveTimes_[saveTimesIndex_]; }
  void incrementSaveTime();
  void decrementSaveTime();

  // One pass of the loop, without its sleep: the save when its minute has
  // come, then the energy accumulation when it is due.
  void logPass();

  // A gap between two passes longer than this, or a negative one, is a step
  // of the wall clock (time set by the user, first time sync), not a pass
  // that fell behind.
  static const long MAX_PASS_GAP_SECONDS = 600;

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  // The first save time later than the given minute of the hour.
  void positionSaveTime(int minute);

  int saveIntervalMinutes_ = 10;
  int updateIntervalSeconds_ = 30;
  std::vector<int> saveTimes_;
  unsigned saveTimesIndex_ = 0;
  // When the next energy accumulation is due; it advances by one interval
  // per pass, so a pass that fell behind is made up one per pass.
  time_t nextUpdateTime_ = 0;
  time_t lastPassTime_ = 0;
};

#endif
