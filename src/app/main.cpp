#include <getopt.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/ProcessMemory.h"
#include "platform/ServiceNotifier.h"
#include "src/api/ApiController.h"
#include "src/app/SafeOutputs.h"
#include "src/app/Zephyrix.h"
#include "src/links/ModbusThread.h"
#include "web/Server.h"

namespace {
const int HTTP_PORT = 9090;
// Relative to the working directory: the service runs in /var, so the data
// log under /var/www/data can be downloaded.
const char* const DOCUMENT_ROOT = "www";
}  // namespace

int main(int argc, char* argv[]) {
  static const struct option longOptions[] = {
      {"version", no_argument, nullptr, 'v'},
      {"safe-outputs", no_argument, nullptr, 's'},
      // libmodbus's frame dump and the register lines of every request.
      {"modbus-debug", no_argument, nullptr, 'm'},
      {nullptr, 0, nullptr, 0}};
  bool modbusDebug = false;
  opterr = 0;  // unknown options are ignored, silently
  int option;
  while ((option = getopt_long(argc, argv, "v", longOptions, nullptr)) != -1) {
    if (option == 'v') {
      std::cout << Zephyrix::VERSION << std::endl;
      return 0;
    }
    if (option == 's') {
      // The service's stop action, after the controller process is gone.
      SafeOutputs::apply();
      return 0;
    }
    if (option == 'm') {
      modbusDebug = true;
    }
  }

  // SIGTERM and SIGINT are taken by this thread alone (sigwait below): every
  // thread started from here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  BlackLib::limitAllocatorArenas();
  application = new Zephyrix();
  application->getModbusThread()->setDebug(modbusDebug);
  application->init();
  std::cout << "Zephyrix Controller Application, Version " << Zephyrix::VERSION << std::endl;

  // Lives until the process ends.
  auto* server = new Mongoose::Server(HTTP_PORT, DOCUMENT_ROOT);
  server->registerController(new ApiController(application));
  server->setOption("enable_directory_listing", "no");
  try {
    server->start();
  } catch (const std::string& failure) {
    // The controller goes on without its web interface.
    std::cerr << failure << std::endl;
  }

  // Under systemd (Type=notify) the service counts as started from here.
  BlackLib::notifyServiceManager("READY=1");
  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  BlackLib::notifyServiceManager("STOPPING=1");
  std::cout << "Stopping on signal " << received << std::endl;
  // No request may switch an output after they are made safe.
  server->stop();
  application->shutdown();
  // The link workers may still be in a network wait: the process ends
  // without unwinding them.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
