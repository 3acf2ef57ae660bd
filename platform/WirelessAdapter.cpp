/*
 * Holds the installed adapter in one atomic pointer, so installing and reading it may happen on
 * different threads.
 */
#include "platform/WirelessAdapter.h"

#include <atomic>

namespace BlackLib {

namespace {
std::atomic<WirelessAdapter*> installedAdapter{nullptr};
}  // namespace

WirelessAdapter* installedWirelessAdapter() { return installedAdapter.load(); }

void setWirelessAdapter(WirelessAdapter* adapter) { installedAdapter.store(adapter); }

}  // namespace BlackLib
