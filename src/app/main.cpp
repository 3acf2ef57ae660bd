#include <getopt.h>
#include <unistd.h>

#include <iostream>

#include "platform/ServiceNotifier.h"
#include "src/app/Zephyrix.h"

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

  // Under systemd (Type=notify) the service counts as started from here.
  BlackLib::notifyServiceManager("READY=1");
  for (;;) {
    ::sleep(1);
  }
}
