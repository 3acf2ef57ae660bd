/*
 * Queries the wireless adapter through libiw: the joined network's name, the link quality and a
 * scan of the networks in range. Each query opens a WirelessSocket that closes itself on every
 * return path. A failed query answers an empty string, 0 or an empty list. current() hands out an
 * installed adapter when one is registered, and this kernel-backed one otherwise.
 */
#include "src/network/WirelessExtensions.h"

#include <iwlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// A wireless-extensions socket, closed when it goes out of scope.
class WirelessSocket {
 public:
  WirelessSocket() : fd_(iw_sockets_open()) {}
  ~WirelessSocket() {
    if (fd_ >= 0) iw_sockets_close(fd_);
  }
  WirelessSocket(const WirelessSocket&) = delete;
  WirelessSocket& operator=(const WirelessSocket&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

BlackLib::WirelessAdapter& WirelessExtensions::current() {
  // A function-local static, built once on first use, serves as the fallback when no adapter is
  // installed.
  static WirelessExtensions kernel;
  BlackLib::WirelessAdapter* installed = BlackLib::installedWirelessAdapter();
  return installed != nullptr ? *installed : kernel;
}

std::string WirelessExtensions::getCurrentSsid(const std::string& interfaceName) {
  WirelessSocket socket;
  if (!socket.isOpen()) return "";
  wireless_config config{};
  if (iw_get_basic_config(socket.fd(), interfaceName.c_str(), &config) < 0 || !config.has_essid ||
      !config.essid_on) {
    return "";
  }
  // Four characters ("\xNN") per byte at most, and the terminator.
  std::vector<char> escaped(4 * sizeof config.essid + 1, '\0');
  iw_essid_escape(escaped.data(), config.essid, config.essid_len);
  return escaped.data();
}

int WirelessExtensions::getLinkQuality(const std::string& interfaceName) {
  WirelessSocket socket;
  if (!socket.isOpen()) return 0;
  iwrange range{};
  // Range information is optional: whether it was read is passed to iw_get_stats as a flag instead
  // of failing the query.
  int hasRange = iw_get_range_info(socket.fd(), interfaceName.c_str(), &range) >= 0 ? 1 : 0;
  iwstats stats{};
  if (iw_get_stats(socket.fd(), interfaceName.c_str(), &stats, &range, hasRange) < 0) {
    return 0;
  }
  return stats.qual.qual;
}

std::vector<std::string> WirelessExtensions::scan(const std::string& interfaceName) {
  std::vector<std::string> names;
  WirelessSocket socket;
  iwrange range{};
  if (!socket.isOpen() || iw_get_range_info(socket.fd(), interfaceName.c_str(), &range) < 0) {
    std::cerr << "Wif Scan Error: iw_get_range_info() returned <0" << std::endl;
    return names;
  }
  wireless_scan_head head{};
  char name[IFNAMSIZ] = {};
  // iw_scan takes a writable name buffer; snprintf copies at most IFNAMSIZ - 1 characters and
  // always terminates the copy.
  std::snprintf(name, sizeof name, "%s", interfaceName.c_str());
  if (iw_scan(socket.fd(), name, range.we_version_compiled, &head) < 0) {
    std::cerr << "Wif Scan Error: iw_scan() returned <0" << std::endl;
    return names;
  }
  // Each node of the result list is freed after its name is copied; next is read first, because
  // the node is gone afterwards.
  for (wireless_scan* result = head.result; result != nullptr;) {
    // A hidden network has no name: an empty entry.
    names.emplace_back(result->b.has_essid ? result->b.essid : "");
    wireless_scan* next = result->next;
    std::free(result);
    result = next;
  }
  return names;
}
