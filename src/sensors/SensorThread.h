#ifndef ZEPHYRIX_SENSORTHREAD_H
#define ZEPHYRIX_SENSORTHREAD_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "hal/BlackThread.h"

// The worker that samples what needs frequent sampling: the four thermostat
// contacts (debounced by their sample rings), the pyranometers and the
// electricity meters chosen in the sensor settings, and the front-panel
// button S1, whose press copies the CSV data log to the USB stick. The copy
// runs on a thread of its own (a stick flushes slowly), one at a time, and
// only onto a medium mounted at /media.
class SensorThread : public BlackLib::BlackThread {
 public:
  SensorThread() = default;
  ~SensorThread() override;

  // The data log and where a press of S1 copies it: the base is followed by
  // the local date and time, e.g. /media/status2_2026/12/05_14-42-00.csv.
  static const char* const CSV_LOG_FILE;
  static const char* const USB_COPY_BASE;

  // Steps of one pass, without the 10 ms sleep between them.
  void sampleInputs();
  void checkButton();
  // Returns once the copy started by the last press, if any, has ended.
  void waitForCopy();

  // The copy's target for a local time, relative to the system root.
  static std::string usbCopyPathFor(const std::string& fileNameTime);

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  // Starts the copy of a press, unless one still runs or nothing is mounted.
  void startCopy();
  static void copyLogToUsb(const std::string& target);

  // Set while S1 is held, so that one press makes one copy.
  bool buttonLatched_ = false;
  std::mutex copyMutex_;
  std::thread copyThread_;
  std::atomic<bool> copyRunning_{false};
};

#endif
