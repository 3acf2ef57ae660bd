/*
 * Keeps the root under a mutex. setSystemRoot() strips trailing slashes so systemPath() can append
 * an absolute path directly: root "/tmp/sb/" with "/etc" gives "/tmp/sb/etc", and root "/" becomes
 * empty, which leaves paths unchanged.
 */
#include "platform/SystemRoot.h"

#include <mutex>

namespace BlackLib {

namespace {
std::mutex rootMutex;
std::string systemRoot;  // empty means "/"
}  // namespace

void setSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  systemRoot = root;
  while (!systemRoot.empty() && systemRoot.back() == '/') {
    systemRoot.pop_back();
  }
}

std::string getSystemRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return systemRoot.empty() ? std::string("/") : systemRoot;
}

std::string systemPath(const std::string& absolutePath) {
  std::lock_guard<std::mutex> lock(rootMutex);
  return systemRoot + absolutePath;
}

}  // namespace BlackLib
