#include "sim/SimulatorRun.h"

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/SystemRoot.h"
#include "sim/SimBoard.h"
#include "sim/SimConsole.h"
#include "sim/SimPlantDriver.h"
#include "sim/SolarPlant.h"
#include "src/api/ApiController.h"
#include "src/app/Zephyrix.h"
#include "src/control/OperationThread.h"
#include "src/links/DisplayThread.h"
#include "src/links/ModbusThread.h"
#include "src/links/MonitorThread.h"
#include "src/links/MqttThread.h"
#include "src/network/Network.h"
#include "src/records/LogThread.h"
#include "src/sensors/GrundfosFlow.h"
#include "src/sensors/SensorThread.h"
#include "src/settings/AdvancedSystemSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/SensorSettings.h"
#include "src/settings/Settings.h"
#include "utils/Time.h"
#include "web/Server.h"

std::atomic<bool> SimulatorRun::stopRequested_{false};

namespace {

constexpr double NANOSECONDS_PER_SECOND = 1e9;
const char* const ROOT_PATTERN = "zephyrix-sim-XXXXXX";
// In the sandbox root: the controller's console unless --console.
const char* const CONSOLE_LOG_NAME = "zephyrix-console.log";
const char* const SHARED_MEMORY_DIRECTORY = "/dev/shm";
// The board's display port (UART 1).
const char* const DISPLAY_PORT_PATH = "/dev/ttyO1";

bool isOnRamFileSystem(const std::string& path) {
  struct statfs fileSystem {};
  return ::statfs(path.c_str(), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

double toSeconds(std::chrono::nanoseconds duration) {
  return static_cast<double>(duration.count()) / NANOSECONDS_PER_SECOND;
}

double cpuSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Where a new sandbox goes: $TMPDIR when set, else the RAM file system of
// /dev/shm when there is one (the controller rewrites the board's sysfs
// stand-ins all the time, which a disk file system journals), else /tmp.
std::filesystem::path temporaryParent() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  if (::access(SHARED_MEMORY_DIRECTORY, W_OK | X_OK) == 0 && isOnRamFileSystem(SHARED_MEMORY_DIRECTORY)) {
    return SHARED_MEMORY_DIRECTORY;
  }
  return "/tmp";
}

}  // namespace

SimulatorRun::SimulatorRun(const SimulatorOptions& options) : options_(options) {}

SimulatorRun::~SimulatorRun() = default;

void SimulatorRun::stop() { stopRequested_.store(true); }

int SimulatorRun::load() {
  if (!options_.getScenarioPath().empty()) {
    std::ifstream file(options_.getScenarioPath());
    if (!file) {
      error_ = "cannot read the scenario " + options_.getScenarioPath() + ": " + std::strerror(errno);
      return 2;
    }
    if (scenario_.parse(file) != 0) {
      error_ = options_.getScenarioPath() + ": " + scenario_.getErrorMessage();
      return 2;
    }
  }
  if (!options_.getTracePath().empty() && trace_.open(options_.getTracePath()) != 0) {
    error_ = "cannot write the trace " + options_.getTracePath() + ": " + std::strerror(errno);
    return 2;
  }
  return 0;
}

int SimulatorRun::prepareSandbox() {
  std::error_code failure;
  if (options_.getRootDirectory().empty()) {
    std::string pattern = (temporaryParent() / ROOT_PATTERN).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = std::string("cannot create a temporary directory: ") + std::strerror(errno);
      return 1;
    }
    rootDirectory_ = pattern;
  } else {
    rootDirectory_ = std::filesystem::absolute(options_.getRootDirectory(), failure).lexically_normal().string();
    while (rootDirectory_.size() > 1 && rootDirectory_.back() == '/') rootDirectory_.pop_back();
  }
  // The zone link lives in /etc; the product's own directories it makes itself.
  std::filesystem::create_directories(rootDirectory_ + "/etc", failure);
  if (failure) {
    error_ = "cannot create the sandbox " + rootDirectory_ + ": " + failure.message();
    return 1;
  }
  SimConsole::line("zephyrix-sim: sandbox root " + rootDirectory_);
  if (!isOnRamFileSystem(rootDirectory_)) {
    SimConsole::line("zephyrix-sim: note: " + rootDirectory_ +
                     " is not on a RAM file system; the board's files are rewritten hundreds of times a second, "
                     "which a disk file system slows down a lot (a root under /dev/shm runs faster)");
  }
  if (!options_.isConsole()) {
    const std::string log = rootDirectory_ + "/" + CONSOLE_LOG_NAME;
    std::string problem = SimConsole::moveControllerConsoleTo(log);
    SimConsole::line(problem.empty() ? "zephyrix-sim: controller console in " + log + " (--console shows it here)"
                                     : "zephyrix-sim: controller console stays here: " + problem);
  }
  try {
    board_ = std::make_unique<SimBoard>(rootDirectory_);
  } catch (const std::exception& problem) {
    error_ = std::string("cannot lay out the simulated board: ") + problem.what();
    return 1;
  }
  board_->setInterfaceAddress("eth0", options_.getEth0Address());
  board_->setInterfaceAddress("wlan0", options_.getWlan0Address());
  BlackLib::setSystemRoot(rootDirectory_);
  if (linkModbusDevice() != 0) return 1;
  return linkDisplayDevice();
}

int SimulatorRun::linkModbusDevice() {
  if (options_.getModbusRtuDevice().empty()) {
    return 0;
  }
  std::string port = BlackLib::systemPath(ModbusThread::RTU_DEVICE);
  std::error_code failure;
  std::filesystem::create_directories(std::filesystem::path(port).parent_path(), failure);
  std::filesystem::remove(port, failure);
  std::filesystem::create_symlink(std::filesystem::absolute(options_.getModbusRtuDevice(), failure), port, failure);
  if (failure) {
    error_ = "cannot link " + port + " to " + options_.getModbusRtuDevice() + ": " + failure.message();
    return 1;
  }
  return 0;
}

int SimulatorRun::linkDisplayDevice() {
  if (options_.getDisplayDevice().empty()) {
    return 0;
  }
  std::error_code failure;
  std::string link = BlackLib::systemPath(DISPLAY_PORT_PATH);
  std::filesystem::create_directories(std::filesystem::path(link).parent_path(), failure);
  std::filesystem::remove(link, failure);
  std::filesystem::create_symlink(std::filesystem::absolute(options_.getDisplayDevice(), failure), link, failure);
  if (failure) {
    error_ = "cannot link the display port " + link + ": " + failure.message();
    return 1;
  }
  SimConsole::line("zephyrix-sim: display port " + link + " -> " + options_.getDisplayDevice());
  return 0;
}

void SimulatorRun::applyTimeZone() {
  // The board has a zone link before the controller replaces it; a sandbox
  // kept from an earlier run has one already.
  std::string link = BlackLib::systemPath(Time::LOCALTIME_FILE);
  std::error_code ignored;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ignored))) {
    std::filesystem::create_symlink(Time::TIMEZONE_BASE_PATH + options_.getTimeZone(), link, ignored);
  }
  Time::setTimeZone(options_.getTimeZone());
}

time_t SimulatorRun::startEpochSeconds() const {
  if (!options_.hasStart()) {
    return SystemClock().nowSeconds();
  }
  struct tm start = options_.getStart();
  // The zone is in force (TZ), and only this thread runs.
  return std::mktime(&start);
}

int SimulatorRun::run() {
  int status = prepareSandbox();
  if (status != 0) {
    return status;
  }
  applyTimeZone();

  VirtualClock::Mode mode = options_.isMaxSpeed() ? VirtualClock::Mode::MAX : VirtualClock::Mode::SCALED;
  time_t start = startEpochSeconds();
  clock_ = std::make_unique<VirtualClock>(start, mode, options_.getSpeed());
  setCurrentClock(clock_.get());
  // Virtual time waits for this thread from here on: it steps the plant.
  clock_->registerThread();
  systemActions_ = std::make_unique<SimSystemActions>(clock_.get());
  systemActions_->setRebootHandler([this] { rebooted_.store(true); });
  BlackLib::setSystemActions(systemActions_.get());

  std::unique_ptr<SolarPlant> plant;
  if (options_.getPlant() == SimulatorOptions::Plant::SUNNY) {
    plant = std::make_unique<SolarPlant>(timeOfDayInSeconds(), options_.getTankTemperatureInF());
  }
  plantDriver_ = std::make_unique<SimPlantDriver>(*board_, std::move(plant));

  std::ostringstream speed;
  if (options_.isMaxSpeed()) {
    speed << "max";
  } else {
    speed << options_.getSpeed();
  }
  SimConsole::line("zephyrix-sim: start " + Time(start).getAsString(false) + " " + options_.getTimeZone() +
                   ", speed " + speed.str() + ", plant " + (plantDriver_->hasPlant() ? "sunny" : "manual"));
  realStart_ = std::chrono::steady_clock::now();
  // The steps at time 0 are the board as it is at power-on: the contacts
  // (the ZCOM selector among them) and the media are in place before the
  // controller starts and reads them.
  const std::vector<Scenario::Step> atPowerOn = scenario_.takeStepsDueBy(std::chrono::nanoseconds(0));
  for (const Scenario::Step& step : atPowerOn) {
    if (!SimPlantDriver::isScaled(step)) {
      applyStep(step);
    }
  }
  restoreApplication();
  // The sensor inputs, scaled as the loaded settings scale them: the
  // workers read them from their first pass on.
  plantDriver_->setInstallation(installationFromSettings());
  plantDriver_->applyInitialInputs();
  for (const Scenario::Step& step : atPowerOn) {
    if (SimPlantDriver::isScaled(step)) {
      applyStep(step);
    }
  }
  application->startWorkers();
  SimConsole::line(std::string("Zephyrix Controller Application, Version ") + Zephyrix::VERSION);
  startWebServer();
  driveUntilTheEnd();
  if (stopRequested_.load() || rebooted_.load()) {
    stopController();
  } else {
    // The end of the run: the broker still hears "offline" (a kill leaves it
    // to the will).
    application->getMqttThread()->shutdown();
  }

  trace_.close();
  printSummary();
  return 0;
}

void SimulatorRun::stopController() {
  // Virtual time goes on without this thread, so that the workers reach the
  // sleep they end at.
  clock_->threadFinished();
  if (webServer_) {
    webServer_->stop();
  }
  application->shutdown();
}

void SimulatorRun::printSummary() {
  double realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart_).count();
  double simulatedSeconds = toSeconds(clock_->getElapsed());
  struct rusage process {};
  struct rusage simulator {};
  ::getrusage(RUSAGE_SELF, &process);
  ::getrusage(RUSAGE_THREAD, &simulator);
  // This thread steps the plant and writes the console; every other thread
  // is the controller's (the trace is written by the operation thread).
  double processCpu = cpuSeconds(process);
  double simulatorCpu = cpuSeconds(simulator);
  double controllerCpu = processCpu - simulatorCpu;
  char line[320];
  std::snprintf(line, sizeof line,
                "zephyrix-sim: %srun ended at %s after %.0f simulated s, %lld operation passes\n"
                "zephyrix-sim: resources: real %.1f s, process CPU %.1f s (controller %.1f s = %.3f s per simulated "
                "hour; simulator thread %.1f s), peak memory %.1f MB",
                rebooted_.load() ? "the controller rebooted the board; " : "", Time().getAsString(false).c_str(),
                simulatedSeconds, passCount_.load(), realSeconds, processCpu, controllerCpu,
                simulatedSeconds > 0.0 ? controllerCpu * 3600.0 / simulatedSeconds : 0.0, simulatorCpu,
                static_cast<double>(process.ru_maxrss) / 1024.0);
  SimConsole::line(line);
}

void SimulatorRun::restoreApplication() {
  application = new Zephyrix();
  application->setMonitoringServer(options_.getMonitorHost(), options_.getMonitorPort());
  application->getNetwork()->getReachabilityProbe().setInternetUrl(options_.getInternetProbe());
  application->getOperationThread()->setPassObserver([this] { recordPass(); });
  application->getModbusThread()->setDebug(options_.isModbusDebug());
  // The command line, not the settings, chooses the Modbus link, and the TCP
  // server listens on loopback only.
  if (options_.getModbusPort() != 0) {
    application->getModbusThread()->setTcpEndpoint("127.0.0.1", options_.getModbusPort());
    application->overrideModbusCommunication(ModbusSettings::MODBUS_TCP);
  } else if (!options_.getModbusRtuDevice().empty()) {
    application->overrideModbusCommunication(ModbusSettings::MODBUS_RTU);
  } else {
    application->overrideModbusCommunication(ModbusSettings::MODBUS_NONE);
  }
  if (!options_.getMqttHost().empty()) {
    application->getMqttThread()->overrideBroker(options_.getMqttHost(), options_.getMqttPort());
  }
  application->getMqttThread()->setWebPort(options_.getHttpPort());
  application->restoreState();
}

void SimulatorRun::startWebServer() {
  const int port = options_.getHttpPort();
  if (port == 0) {
    return;
  }
  const std::string documentRoot = rootDirectory_ + "/var/www";
  linkWebContent(documentRoot);
  apiController_ = std::make_unique<ApiController>(application);
  webServer_ = std::make_unique<Mongoose::Server>(port, documentRoot.c_str());
  webServer_->registerController(apiController_.get());
  webServer_->setOption("listening_port", "127.0.0.1:" + std::to_string(port));
  webServer_->setOption("enable_directory_listing", "no");
  try {
    webServer_->start();
  } catch (const std::string& failure) {
    // Runs that share a machine (the tests) may all ask for the default
    // port: the controller runs on without its web interface, as on a board.
    SimConsole::warning("zephyrix-sim: web interface off: " + failure);
    return;
  }
  SimConsole::line("zephyrix-sim: web interface at http://127.0.0.1:" + std::to_string(port) + "/");
}

void SimulatorRun::linkWebContent(const std::string& documentRoot) {
  std::error_code ignored;
  // The data log and uploads live in data/, the sandbox's own.
  std::filesystem::create_directories(documentRoot + "/data", ignored);
  const std::filesystem::path content = ZX_WEB_CONTENT_DIR;
  if (!std::filesystem::is_directory(content, ignored)) {
    return;
  }
  // Links, not copies: a page edited in the source tree is served at once.
  for (const auto& entry : std::filesystem::directory_iterator(content, ignored)) {
    std::filesystem::path target = std::filesystem::path(documentRoot) / entry.path().filename();
    if (entry.path().filename() == "data" || std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) {
      continue;
    }
    std::filesystem::create_symlink(entry.path(), target, ignored);
  }
}

SimPlantDriver::Installation SimulatorRun::installationFromSettings() const {
  Settings* settings = application->getSettings();
  SensorSettings::PyranometerMode pyranometers = settings->getSensorSettings()->getPyranometerMode();
  SimPlantDriver::Installation installation;
  installation.collectorPumpSpeedUsed =
      settings->getOperationSettings()->getAdvancedSystemSettings()->isUseVariableSpeedCollectorPump();
  installation.pyranometerOnPin3 = pyranometers == SensorSettings::PIN_3 || pyranometers == SensorSettings::PIN_3_AND_4;
  installation.pyranometerOnPin4 = pyranometers == SensorSettings::PIN_4 || pyranometers == SensorSettings::PIN_3_AND_4;
  // The scaling the controller's own flow sensor converts with.
  installation.ranges = &application->getGrundfosFlow()->getSensorRanges();
  return installation;
}

double SimulatorRun::timeOfDayInSeconds() const {
  struct timespec now = currentClock().now();
  Time time(now.tv_sec);
  return time.getSecondsSinceMidnight() + static_cast<double>(now.tv_nsec) / NANOSECONDS_PER_SECOND;
}

void SimulatorRun::driveUntilTheEnd() {
  using std::chrono::nanoseconds;
  const nanoseconds end = options_.getDurationInSeconds() > 0.0
                              ? nanoseconds(std::llround(options_.getDurationInSeconds() * NANOSECONDS_PER_SECOND))
                              : nanoseconds::max();
  const double statusInterval = options_.getStatusIntervalInSeconds();
  nanoseconds nextPlantStep = PLANT_STEP / 2;
  nanoseconds lastPlantStep{0};
  double nextStatus = statusInterval;
  while (!stopRequested_.load() && !rebooted_.load()) {
    // Each wake-up is this thread's turn on the clock: the workers are parked
    // while the plant steps and the scenario changes the inputs, each at its
    // own virtual time.
    clock_->sleepFor(std::min({nextPlantStep, scenario_.getNextStepTime(), end}) - clock_->getElapsed());
    const nanoseconds now = clock_->getElapsed();
    if (now >= nextPlantStep) {
      plantDriver_->setInstallation(installationFromSettings());
      plantDriver_->step(toSeconds(now - lastPlantStep), timeOfDayInSeconds());
      lastPlantStep = now;
      while (nextPlantStep <= now) nextPlantStep += PLANT_STEP;
    }
    for (const Scenario::Step& due : scenario_.takeStepsDueBy(now)) {
      applyStep(due);
    }
    const double nowInSeconds = toSeconds(now);
    if (statusInterval > 0.0 && nowInSeconds >= nextStatus) {
      printStatusLine();
      while (nextStatus <= nowInSeconds) nextStatus += statusInterval;
    }
    if (now >= end) {
      break;
    }
  }
}

void SimulatorRun::applyStep(const Scenario::Step& step) {
  if (step.input == Scenario::Input::MEDIA) {
    systemActions_->setRemovableMediaMounted(std::get<Scenario::State>(step.value) == Scenario::State::MOUNTED);
  } else {
    plantDriver_->apply(step);
  }
}

void SimulatorRun::recordPass() {
  PassRecord record = PassRecord::capture(*application);
  record.hasPlant = plantDriver_->hasPlant();
  if (record.hasPlant) {
    record.plant = plantDriver_->getPlantState();
  }
  trace_.write(record);
  passCount_.fetch_add(1);
  std::lock_guard<std::mutex> lock(lastPassMutex_);
  lastPass_ = record;
}

void SimulatorRun::printStatusLine() {
  // The operation thread made its first pass before virtual time started.
  std::lock_guard<std::mutex> lock(lastPassMutex_);
  SimConsole::line(lastPass_.toStatusLine());
}
