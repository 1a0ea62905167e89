#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// The machine's way out to the network, as a path monitor reports it.
struct NetworkPath {
    // `unavailable`: the routing state could not be read at all.
    enum class Status { unavailable, satisfied, unsatisfied, requiresConnection };
    enum class InterfaceType { wifi, wiredEthernet, cellular, loopback, other };

    Status status = Status::unavailable;
    std::vector<InterfaceType> interfaces; // kinds the path routes over, in routing order, no repeats
    bool isExpensive = false;
    bool isConstrained = false;

    bool usesInterfaceType(InterfaceType type) const;
    bool operator==(const NetworkPath&) const = default;
};

// The parts of the kernel's routing state a path depends on.
struct RoutingLink {
    int index = 0;
    std::string name;
    unsigned flags = 0; // IFF_* flags
    NetworkPath::InterfaceType kind = NetworkPath::InterfaceType::other;
};

struct RoutingAddress {
    int linkIndex = 0;
    int family = 0;          // AF_INET or AF_INET6
    unsigned char scope = 0; // RT_SCOPE_*
    bool usable = true;      // false while tentative or after duplicate detection failed
};

struct RoutingRoute {
    int family = 0;
    unsigned char destinationLength = 0;
    std::uint32_t table = 0;
    unsigned char type = 0; // RTN_*
    std::vector<int> outputLinks; // the output link, or every next hop's
};

struct RoutingState {
    std::vector<RoutingLink> links;
    std::vector<RoutingAddress> addresses;
    std::vector<RoutingRoute> routes;
};

// What NetworkManager's Metered property (NMMetered: 0 unknown, 1 yes, 2 no,
// 3 guess-yes, 4 guess-no) says about data use: expensive when metered at
// all, constrained when the user marked the connection metered. Absent
// (NetworkManager not reachable): neither.
struct MeteredFlags {
    bool expensive = false;
    bool constrained = false;
    bool operator==(const MeteredFlags&) const = default;
};
MeteredFlags meteredFlags(std::optional<std::uint32_t> networkManagerMetered);

// Satisfied when some default route (unicast, in any table but the local
// one) leaves over a link that is up and running and holds a usable address
// of the route's family beyond link scope; its interfaces are those links'
// kinds. Unsatisfied, with no interfaces, otherwise.
NetworkPath networkPath(const RoutingState& state, MeteredFlags metered);

} // namespace zelvor
