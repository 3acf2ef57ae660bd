#ifndef BLACKLIB_WIRELESSADAPTER_H
#define BLACKLIB_WIRELESSADAPTER_H

#include <string>
#include <vector>

namespace BlackLib {

// What the board's wireless adapter says: the network it has joined, the
// link quality and the networks in range. On the board the controller asks
// the kernel's wireless extensions; the simulated board installs an adapter
// of its own, so that a run on a PC never asks (or scans with) the PC's own
// wireless card. Where there is no adapter every query answers empty.
class WirelessAdapter {
 public:
  virtual ~WirelessAdapter() = default;

  // The SSID the interface has joined, bytes that are not printable ASCII
  // written as "\xNN"; "" when it has joined none.
  virtual std::string getCurrentSsid(const std::string& interfaceName) = 0;
  // The link quality, 0 to 255; 0 when unknown.
  virtual int getLinkQuality(const std::string& interfaceName) = 0;
  // The names of the networks in range in the order the adapter lists them,
  // "" for a hidden one; empty when it cannot scan. Can take seconds.
  virtual std::vector<std::string> scan(const std::string& interfaceName) = 0;
};

// The installed adapter, or nullptr when the kernel's is to be asked.
WirelessAdapter* installedWirelessAdapter();
// Installs another adapter (not owned); nullptr goes back to the kernel's.
void setWirelessAdapter(WirelessAdapter* adapter);

}  // namespace BlackLib

#endif
