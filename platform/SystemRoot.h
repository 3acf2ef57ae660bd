#ifndef BLACKLIB_SYSTEMROOT_H
#define BLACKLIB_SYSTEMROOT_H

#include <string>

namespace BlackLib {

// Every absolute path the controller touches (sysfs, /dev nodes, /etc, /var,
// /media, the zoneinfo link) is formed through systemPath(). On the board the
// root is "/" and paths are used unchanged; the simulator and the tests point
// it at a sandbox directory before the application object is built.
void setSystemRoot(const std::string& root);
std::string getSystemRoot();

// root + absolutePath, e.g. "/tmp/sandbox" + "/sys/class/gpio/export".
std::string systemPath(const std::string& absolutePath);

}  // namespace BlackLib

#endif
