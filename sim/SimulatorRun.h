#ifndef ZEPHYRIX_SIM_SIMULATORRUN_H
#define ZEPHYRIX_SIM_SIMULATORRUN_H

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "sim/PassRecord.h"
#include "sim/Scenario.h"
#include "sim/SimPlantDriver.h"
#include "sim/SimSystemActions.h"
#include "sim/SimulatorOptions.h"
#include "sim/TraceWriter.h"
#include "platform/VirtualClock.h"

class SimBoard;
class ApiController;
namespace Mongoose {
class Server;
}

// One run of zephyrix-sim: the sandbox, the virtual clock, the simulated
// board and plant, and the real application object on them, started as the
// product starts it. The simulator's main thread drives the plant as a
// participant of the virtual clock; the trace gets one record per operation
// pass, written by the operation thread as the pass ends.
//
// Once run() returns some of the product's workers may still run (after a
// stop, those of the links; at the end of --duration, all of them, as when
// the board's power goes): the caller ends the process. So one SimulatorRun
// per process.
class SimulatorRun {
 public:
  // Plant steps are this far apart; they fall half-way between operation
  // passes, so that every pass sees a settled plant whatever the speed.
  // Scenario steps happen at their own times.
  static constexpr std::chrono::milliseconds PLANT_STEP{1000};

  explicit SimulatorRun(const SimulatorOptions& options);
  ~SimulatorRun();
  SimulatorRun(const SimulatorRun&) = delete;
  SimulatorRun& operator=(const SimulatorRun&) = delete;

  // Reads the scenario and opens the trace. 0, or the exit status (2 for a
  // bad scenario or an unusable file) with the reason in getError().
  int load();
  // Lays out the sandbox, builds and starts the application and runs until
  // the duration has passed, stop() is called or the controller reboots the
  // board. Returns the exit status: 0, or 1 when the sandbox cannot be set up
  // (getError() says why).
  int run();
  const std::string& getError() const { return error_; }

  // Ends the run at its next plant step. Safe from a signal handler.
  static void stop();

 private:
  int prepareSandbox();
  // --modbus-rtu-device: the board's RS-485 port becomes a link to it.
  int linkModbusDevice();
  // --display-device: the sandbox's display port links to the given device.
  int linkDisplayDevice();
  void applyTimeZone();
  time_t startEpochSeconds() const;
  // Builds the application on the board and loads its settings and
  // records; its workers are started once the inputs are in place.
  void restoreApplication();
  // The web interface on 127.0.0.1 (unless its port is 0), serving the
  // sandbox's var/www with the source tree's www/ linked into it. A port that
  // cannot be listened on is reported and the run goes on without it.
  void startWebServer();
  void linkWebContent(const std::string& documentRoot);
  void driveUntilTheEnd();
  // The board's orderly stop (a signal, the controller's own reboot): the
  // controller ends its workers, makes its outputs safe and saves the open
  // energy interval.
  void stopController();
  // A scenario step: removable media to the system actions, inputs to the
  // plant driver.
  void applyStep(const Scenario::Step& step);
  // Operation thread, after each pass.
  void recordPass();
  void printStatusLine();
  // The end of the run, with the real time, CPU and memory it took.
  void printSummary();
  // What the controller's settings say is fitted, read afresh every step.
  SimPlantDriver::Installation installationFromSettings() const;
  double timeOfDayInSeconds() const;

  static std::atomic<bool> stopRequested_;

  SimulatorOptions options_;
  std::string error_;
  std::string rootDirectory_;
  Scenario scenario_;
  TraceWriter trace_;
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<SimSystemActions> systemActions_;
  std::unique_ptr<SimBoard> board_;
  std::unique_ptr<SimPlantDriver> plantDriver_;
  std::unique_ptr<ApiController> apiController_;
  std::unique_ptr<Mongoose::Server> webServer_;
  std::atomic<bool> rebooted_{false};
  std::atomic<long long> passCount_{0};
  std::chrono::steady_clock::time_point realStart_;
  std::mutex lastPassMutex_;
  PassRecord lastPass_;
};

#endif
