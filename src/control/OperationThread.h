#ifndef ZEPHYRIX_OPERATION_THREAD_H
#define ZEPHYRIX_OPERATION_THREAD_H

#include <functional>
#include <utility>

#include "hal/BlackThread.h"
#include "platform/PassTiming.h"
#include "src/control/AlarmMonitor.h"
#include "src/control/AquastatController.h"
#include "src/control/RelayThreeController.h"
#include "src/control/SolarController.h"

// The worker that drives the outputs. Once a second it either lets the
// manual override run or runs the sensor-fault checks, freeze recirculation,
// the solar controller, the aquastat on relay 2 of combination systems and
// the controller chosen for relay 3, and records the operation status; the
// pulse flow meter, the collector high limit and the alarms are refreshed on
// every pass.
class OperationThread : public BlackLib::BlackThread {
 public:
  // One pass of the loop, without the sleep that paces it; it ends with the
  // ping of the service watchdog.
  void runOnePass();

  // Called on this thread after every pass of the loop, before its sleep
  // (e.g. to trace what each pass did). Set before run().
  void setPassObserver(std::function<void()> observer) { passObserver_ = std::move(observer); }

  // How late the passes of the loop started and how long they worked.
  PassTiming::Figures getPassTiming() const { return passTiming_.figures(); }

  SolarController& getSolarController() { return solarController_; }
  RelayThreeController& getRelayThreeController() { return relayThreeController_; }

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  void runControllers(float collectorTemperature, bool collectorFaulted);
  void runRelayThree();

  SolarController solarController_;
  AquastatController aquastatController_;
  AlarmMonitor alarmMonitor_;
  RelayThreeController relayThreeController_;
  std::function<void()> passObserver_;
  // A pass that starts more than a tenth of a second after it was due is late.
  PassTiming passTiming_{std::chrono::seconds(1), std::chrono::milliseconds(100)};
};

#endif
