#include <getopt.h>
#include <unistd.h>

#include <iostream>

#include "platform/ServiceNotifier.h"
#include "src/api/ApiController.h"
#include "src/app/Zephyrix.h"
#include "web/Server.h"

namespace {
const int HTTP_PORT = 9090;
// Relative to the working directory: the service runs in /var, so the data
// log under /var/www/data can be downloaded.
const char* const DOCUMENT_ROOT = "www";
}  // namespace

int main(int argc, char* argv[]) {
  static const struct option longOptions[] = {{"version", no_argument, nullptr, 'v'}, {nullptr, 0, nullptr, 0}};
  opterr = 0;  // unknown options are ignored, silently
  int option;
  while ((option = getopt_long(argc, argv, "v", longOptions, nullptr)) != -1) {
    if (option == 'v') {
      std::cout << Zephyrix::VERSION << std::endl;
      return 0;
    }
  }

  application = new Zephyrix();
  application->init();
  std::cout << "Zephyrix Controller Application, Version " << Zephyrix::VERSION << std::endl;

  // Never destroyed: the server runs for the life of the process.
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
  for (;;) {
    ::sleep(1);
  }
}
