#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "sim/SimulatorOptions.h"
#include "sim/SimulatorRun.h"

namespace {

void onInterrupt(int) { SimulatorRun::stop(); }

// The workers of the controller have no orderly stop (on the board the power
// goes): the run leaves them running and the process ends here.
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
    std::cerr << "zephyrix-sim: " << run->getError() << std::endl;
  }
  endProcess(status);
}
