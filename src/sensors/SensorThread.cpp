/*
 * Runs the endless sampling loop. Each pass samples the four thermostats, the pyranometers chosen
 * by the pyranometer mode and, in electricity metering mode, both meters; it then sleeps 10 ms and
 * checks S1. A new press starts a copy of the CSV log on a thread of its own. copyMutex_
 * serialises starting and joining that thread, and copyRunning_ turns away a press while a copy
 * still runs. The copy holds the status CSV mutex, so the copy and the log writer take turns on
 * the file.
 */
#include "src/sensors/SensorThread.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "hal/BlackGPIO.h"
#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/control/Thermostat.h"
#include "src/records/Status.h"
#include "src/sensors/MainElectricityMeter.h"
#include "src/sensors/Pyranometer.h"
#include "src/sensors/TankElectricityMeter.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "utils/Time.h"

const char* const SensorThread::CSV_LOG_FILE = "/var/www/data/status2.csv";
const char* const SensorThread::USB_COPY_BASE = "/media/status2_";

namespace {
const char* const MEDIA_MOUNT_POINT = "/media";
const unsigned SAMPLE_PERIOD_MICROSECONDS = 10000;
const int NUMBER_OF_THERMOSTATS = 4;
}  // namespace

// A joinable std::thread must be joined before it is destroyed, or std::terminate is called.
SensorThread::~SensorThread() { waitForCopy(); }

void SensorThread::onStartHandler() {
  std::cout << "SensorThread started: " << std::endl;
  buttonLatched_ = false;
  // There is no exit. Each pass takes the 10 ms sleep plus however long sampling takes.
  for (;;) {
    sampleInputs();
    usleep(SAMPLE_PERIOD_MICROSECONDS);
    checkButton();
  }
}

void SensorThread::onStopHandler() { std::cout << "SensorThread stopped: " << std::endl; }

void SensorThread::sampleInputs() {
  SensorSettings* sensorSettings = application->getSettings()->getSensorSettings();
  SensorSettings::PyranometerMode pyranometerMode = sensorSettings->getPyranometerMode();
  // Pins 3 and 4 also carry other sensors, so a pyranometer is updated only when the mode names
  // its pin. PIN_3_AND_4 updates both.
  bool samplePin3 = pyranometerMode == SensorSettings::PIN_3 || pyranometerMode == SensorSettings::PIN_3_AND_4;
  bool samplePin4 = pyranometerMode == SensorSettings::PIN_4 || pyranometerMode == SensorSettings::PIN_3_AND_4;

  for (int zone = 0; zone < NUMBER_OF_THERMOSTATS; ++zone) {
    application->getThermostat(zone)->doSample();
  }
  if (samplePin3) {
    application->getPyranometerPin3()->updateReading();
  }
  if (samplePin4) {
    application->getPyranometerPin4()->updateReading();
  }
  // In any other metering mode, neither meter's reading changes.
  if (sensorSettings->getMeteringMode() == SensorSettings::ELECTRICITY) {
    application->getMainElectrictyMeter()->updateReading();
    application->getTankElectrictyMeter()->updateReading();
  }
}

void SensorThread::checkButton() {
  // S1 pulls its line low while pressed; a line that cannot be read counts
  // as pressed too, and then stays latched.
  if (application->getButtonGpio()->isHigh()) {
    // Released: the next low level counts as a new press.
    buttonLatched_ = false;
    return;
  }
  if (buttonLatched_) {
    return;
  }
  // The latch is set before the copy is tried, so holding the button starts nothing more, even
  // when this copy is refused.
  buttonLatched_ = true;
  std::cout << "S1 button pressed.  Copy file" << std::endl;
  startCopy();
}

void SensorThread::startCopy() {
  std::lock_guard<std::mutex> lock(copyMutex_);
  // The check and the thread start happen under one lock, so two presses or a concurrent
  // waitForCopy cannot interleave here.
  if (copyRunning_.load()) {
    std::cout << "S1 copy refused: the previous copy is still running" << std::endl;
    return;
  }
  if (!BlackLib::systemActions().isRemovableMediaMounted(BlackLib::systemPath(MEDIA_MOUNT_POINT))) {
    std::cout << "S1 copy refused: no removable media is mounted at " << MEDIA_MOUNT_POINT << std::endl;
    return;
  }
  // A finished copy leaves its thread joinable. It must be joined before the std::thread is
  // assigned again, because assigning to a joinable thread calls std::terminate.
  if (copyThread_.joinable()) copyThread_.join();
  // Named by the time of the press.
  std::string target = usbCopyPathFor(Time().getAsString(true));
  // This is set before the thread exists, so a press right after sees a copy running. The thread
  // clears it only after copyLogToUsb returns.
  copyRunning_.store(true);
  // target is captured by value because the thread outlives this call. this stays valid because
  // the destructor joins the thread.
  copyThread_ = std::thread([this, target] {
    copyLogToUsb(target);
    copyRunning_.store(false);
  });
}

void SensorThread::waitForCopy() {
  std::lock_guard<std::mutex> lock(copyMutex_);
  // Holding copyMutex_ while joining keeps startCopy from launching another copy until this one
  // ends.
  if (copyThread_.joinable()) copyThread_.join();
}

std::string SensorThread::usbCopyPathFor(const std::string& fileNameTime) {
  // The USB stick is FAT formatted, which refuses ':' in file names; the
  // slashes of the date make the year and month directories.
  std::string stamp = fileNameTime;
  // Only the colons change: "14:42:00" becomes "14-42-00", and the date's slashes stay as
  // directory separators.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return std::string(USB_COPY_BASE) + stamp + ".csv";
}

void SensorThread::copyLogToUsb(const std::string& target) {
  int result = 0;
  {
    // The log thread appends under the same lock: the copy never catches
    // half a row.
    std::lock_guard<std::mutex> csvFiles(application->getStatus()->getCsvFileMutex());
    // The block ends right after the copy, so the CSV lock is not held while the result is
    // printed.
    result = BlackLib::systemActions().copyToRemovableMedia(BlackLib::systemPath(CSV_LOG_FILE),
                                                            BlackLib::systemPath(target));
  }
  // A result of 0 is success; any other value is reported as a failure and is not retried.
  if (result == 0) {
    std::cout << "S1 copy of " << CSV_LOG_FILE << " to " << target << " succeeded" << std::endl;
  } else {
    std::cout << "S1 copy of " << CSV_LOG_FILE << " to " << target << " FAILED" << std::endl;
  }
}
