#ifndef ZEPHYRIX_WIRELESSEXTENSIONS_H
#define ZEPHYRIX_WIRELESSEXTENSIONS_H

#include <string>
#include <vector>

#include "platform/WirelessAdapter.h"

// The board's wireless adapter through the kernel's wireless extensions
// (libiw). Every query opens and closes its own socket, so it is safe from
// any thread; a query that fails answers empty.
class WirelessExtensions : public BlackLib::WirelessAdapter {
 public:
  std::string getCurrentSsid(const std::string& interfaceName) override;
  int getLinkQuality(const std::string& interfaceName) override;
  // Writes "Wif Scan Error: ..." to standard error when it cannot scan.
  std::vector<std::string> scan(const std::string& interfaceName) override;

  // The installed adapter, else this one.
  static BlackLib::WirelessAdapter& current();
};

#endif
