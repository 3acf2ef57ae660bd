#include "src/records/LogThread.h"

#include <cstdio>
#include <iostream>

#include "platform/ProcessMemory.h"
#include "src/app/Zephyrix.h"
#include "src/records/Energy.h"
#include "src/records/SensorHistory.h"
#include "src/records/Status.h"
#include "utils/Time.h"

namespace {
const unsigned PASS_SLEEP_SECONDS = 5;
}

LogThread::LogThread() {
  for (int i = 0; i < 60 / saveIntervalMinutes_; ++i) {
    saveTimes_.push_back(i * saveIntervalMinutes_);
  }
  Time now;
  positionSaveTime(now.getMinute());
  nextUpdateTime_ = now.getEpochTime();
  lastPassTime_ = now.getEpochTime();
}

void LogThread::positionSaveTime(int minute) {
  saveTimesIndex_ = 0;
  for (size_t tried = 0; tried < saveTimes_.size() && minute >= saveTimes_[saveTimesIndex_]; ++tried) {
    incrementSaveTime();
  }
}

void LogThread::incrementSaveTime() { saveTimesIndex_ = (saveTimesIndex_ + 1) % saveTimes_.size(); }

void LogThread::decrementSaveTime() {
  saveTimesIndex_ = saveTimesIndex_ == 0 ? static_cast<unsigned>(saveTimes_.size() - 1) : saveTimesIndex_ - 1;
}

void LogThread::onStartHandler() {
  std::cout << "LogThread started: " << std::endl;
  nextUpdateTime_ = Time().getEpochTime();
  lastPassTime_ = nextUpdateTime_;
  for (;;) {
    logPass();
    sleep(PASS_SLEEP_SECONDS);
  }
}

void LogThread::onStopHandler() { std::cout << "LogThread stopped: " << std::endl; }

void LogThread::logPass() {
  Time now;
  time_t gap = now.getEpochTime() - lastPassTime_;
  lastPassTime_ = now.getEpochTime();
  if (gap < 0 || gap > MAX_PASS_GAP_SECONDS) {
    // After a step of the clock the slots of the old time mean nothing: the
    // next save is the next slot of the new time (not the same slot an hour
    // later), and the accumulation runs on from now (not silent for the
    // length of a step back, nor every pass for the length of a step ahead).
    std::cout << "LogThread: the clock moved by " << gap << " s; save and update times follow it" << std::endl;
    positionSaveTime(now.getMinute());
    nextUpdateTime_ = now.getEpochTime();
  }
  if (getSaveTime() == now.getMinute()) {
    std::cout << "Logging History" << std::endl;
    Status* status = application->getStatus();
    status->appendToCsvFile(Status::fileNameCsv_);
    status->appendToCsvFile(Status::fileNameSdCard_);
    incrementSaveTime();
    application->getSensorHistory()->captureDataPoint();
    BlackLib::returnFreeMemory();
  }
  now.snapshot();
  if (now.getEpochTime() >= nextUpdateTime_) {
    nextUpdateTime_ += updateIntervalSeconds_;
    std::printf("nextUpdateTime=%d, updateIntervalSeconds=%d, now=%d\n", static_cast<int>(nextUpdateTime_),
                updateIntervalSeconds_, static_cast<int>(now.getEpochTime()));
    std::fflush(stdout);
    application->getEnergy()->accumulateEnergy();
  }
}
