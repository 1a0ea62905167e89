#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/System/NetworkPath.hpp"

#include <cstdint>
#include <filesystem>

namespace zelvor {

// The rtnetlink groups a path monitor listens to: links, addresses and routes.
std::uint32_t routingChangeGroups();

// A NETLINK_ROUTE socket bound to `groups` (0: none), non-blocking when asked.
// Throws PlatformError.
UniqueFd openRoutingSocket(std::uint32_t groups, bool nonBlocking);

// One consistent dump of the kernel's links, addresses and default routes,
// link kinds read from `sysfsNet`. Throws PlatformError when netlink cannot
// be read.
RoutingState readRoutingState(const std::filesystem::path& sysfsNet = "/sys/class/net");

} // namespace zelvor
