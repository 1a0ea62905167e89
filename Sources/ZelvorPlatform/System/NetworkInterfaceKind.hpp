#pragma once
#include "ZelvorPlatform/System/NetworkPath.hpp"

#include <filesystem>
#include <string_view>

namespace zelvor {

// The kind of one network link, from its flags, its ARP hardware type and
// its sysfs entry under `sysfsNet` (normally /sys/class/net):
// loopback (IFF_LOOPBACK), wifi (a "wireless" or "phy80211" entry), cellular
// (DEVTYPE=wwan in its uevent), wiredEthernet (Ethernet hardware type on a
// real device, not one under /sys/devices/virtual), other for the rest and
// for links sysfs does not show.
NetworkPath::InterfaceType classifyNetworkInterface(const std::filesystem::path& sysfsNet, std::string_view name,
                                                    unsigned flags, unsigned short hardwareType);

} // namespace zelvor
