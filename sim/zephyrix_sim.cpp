#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/ProcessMemory.h"
#include "platform/SystemRoot.h"
#include "sim/SimConsole.h"
#include "sim/SimulatorOptions.h"
#include "sim/SimulatorRun.h"
#include "src/app/SafeOutputs.h"

namespace {

void onInterrupt(int) { SimulatorRun::stop(); }

// Workers of the controller may still run when the run returns (see
// SimulatorRun): the process ends here without unwinding them.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char* argv[]) {
  SimulatorOptions options;
  switch (options.parse(argc, argv)) {
    case SimulatorOptions::Outcome::HELP:
      std::cout << SimulatorOptions::usage();
      return 0;
    case SimulatorOptions::Outcome::BAD:
      std::cerr << "zephyrix-sim: " << options.getError() << std::endl;
      return 2;
    case SimulatorOptions::Outcome::RUN:
      break;
  }

  if (options.isSafeOutputs()) {
    // The service's stop action on the sandbox board; nothing else runs.
    BlackLib::setSystemRoot(std::filesystem::absolute(options.getRootDirectory()).lexically_normal().string());
    SafeOutputs::apply();
    return 0;
  }

  // The controller's process, as on the board.
  BlackLib::limitAllocatorArenas();
  // Never destroyed once the controller runs (see endProcess).
  auto* run = new SimulatorRun(options);
  int status = run->load();
  if (status != 0) {
    std::cerr << "zephyrix-sim: " << run->getError() << std::endl;
    delete run;
    return status;
  }
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  status = run->run();
  if (status != 0) {
    SimConsole::warning("zephyrix-sim: " + run->getError());
  }
  endProcess(status);
}
