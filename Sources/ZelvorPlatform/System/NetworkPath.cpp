/*
 * Computes the network path from a snapshot of links, addresses and routes. Default routes are
 * picked out, each of their output links is checked for being able to carry traffic, and the kinds
 * of those that pass are gathered. Nothing is kept between calls, so equal input gives equal
 * paths, which lets callers compare results to detect a change.
 */
#include "ZelvorPlatform/System/NetworkPath.hpp"

#include <algorithm>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace zelvor {
namespace {

constexpr unsigned kUpAndRunning = IFF_UP | IFF_RUNNING;

bool isDefaultRoute(const RoutingRoute& route) {
    // A destination length of 0 matches every address. The type test drops default routes that
    // reject traffic, such as unreachable ones.
    return route.destinationLength == 0 && route.type == RTN_UNICAST && route.table != RT_TABLE_LOCAL;
}

const RoutingLink* findLink(const RoutingState& state, int index) {
    const auto it = std::find_if(state.links.begin(), state.links.end(),
                                 [index](const RoutingLink& link) { return link.index == index; });
    // Points into state.links, so it is valid only while that vector is unchanged.
    return it == state.links.end() ? nullptr : &*it;
}

bool hasUsableAddress(const RoutingState& state, int linkIndex, int family) {
    return std::any_of(state.addresses.begin(), state.addresses.end(), [&](const RoutingAddress& address) {
        return address.linkIndex == linkIndex && address.family == family && address.usable &&
               address.scope < RT_SCOPE_LINK;
    });
}

// The link a default route leaves over, when that link can carry it.
const RoutingLink* carryingLink(const RoutingState& state, const RoutingRoute& route, int linkIndex) {
    const RoutingLink* link = findLink(state, linkIndex);
    // Both bits are required: a link that is IFF_UP but has no carrier lacks IFF_RUNNING and is
    // refused.
    if (!link || (link->flags & kUpAndRunning) != kUpAndRunning) return nullptr;
    // An IPv6 default route is not carried by a link that holds only IPv4 addresses.
    if (!hasUsableAddress(state, linkIndex, route.family)) return nullptr;
    return link;
}

} // namespace

bool NetworkPath::usesInterfaceType(InterfaceType type) const {
    return std::find(interfaces.begin(), interfaces.end(), type) != interfaces.end();
}

MeteredFlags meteredFlags(std::optional<std::uint32_t> networkManagerMetered) {
    if (!networkManagerMetered) return {};
    switch (*networkManagerMetered) {
    case 1: return {true, true};
    case 3: return {true, false};
    default: return {};
    }
}

NetworkPath networkPath(const RoutingState& state, MeteredFlags metered) {
    NetworkPath path;
    path.status = NetworkPath::Status::unsatisfied;
    for (const RoutingRoute& route : state.routes) {
        if (!isDefaultRoute(route)) continue;
        for (const int linkIndex : route.outputLinks) {
            const RoutingLink* link = carryingLink(state, route, linkIndex);
            if (!link) continue;
            path.status = NetworkPath::Status::satisfied;
            // A Wi-Fi link with both an IPv4 and an IPv6 default route is listed once, at its
            // first position.
            if (!path.usesInterfaceType(link->kind)) path.interfaces.push_back(link->kind);
        }
    }
    path.isExpensive = metered.expensive;
    path.isConstrained = metered.constrained;
    return path;
}

} // namespace zelvor
