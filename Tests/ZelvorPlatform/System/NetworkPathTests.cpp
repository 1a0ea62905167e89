/*
 * Checks the rules that turn routing data, metering values and sysfs entries into a network path,
 * mostly with hand-built input. Links, addresses and routes go through networkPath, which is
 * satisfied when a default route, a running link and a usable address of the same family come
 * together. Metering values become two flags that are passed in beside the routing state.
 * Interface kinds are classified from a temporary tree shaped like sysfs, and the last test
 * compares a real routing dump with what the system says about its interfaces.
 */
#include "ZelvorPlatform/System/NetworkInterfaceKind.hpp"
#include "ZelvorPlatform/System/NetworkPath.hpp"
#include "ZelvorPlatform/System/RoutingTable.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <vector>

using namespace zelvor;
using std::nullopt;
using Kind = NetworkPath::InterfaceType;
using Status = NetworkPath::Status;

namespace {

// A link needs both flags to count: IFF_UP is the administrative state, IFF_RUNNING says that the
// link is operational. Cases that pass IFF_UP alone model a link that is switched on but has no
// connection.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

RoutingLink link(int index, Kind kind, unsigned flags = kUp) { return {index, "if" + std::to_string(index), flags, kind}; }
// The last field is true for an address that is ready for use; the tentative case below passes
// false.
RoutingAddress global(int index, int family = AF_INET) { return {index, family, RT_SCOPE_UNIVERSE, true}; }
// The destination length of 0 is what makes this a default route. Several links stand for the next
// hops of one multipath route, in their order.
RoutingRoute defaultVia(std::vector<int> links, int family = AF_INET, unsigned char type = RTN_UNICAST,
                        std::uint32_t table = RT_TABLE_MAIN) {
    return {family, 0, table, type, std::move(links)};
}

// Several unsatisfied cases take one condition away from a working setup, to show that it is
// needed: an IPv6 address on link 2 does not help an IPv4 default route over it. With routes over
// links 3, 2 and 3 again, the result is Wi-Fi, then wired, because route order decides and the
// repeat is dropped. In the multipath case, next hop 3 is not running, so only cellular from link
// 2 remains.
TEST(NetworkPath, IsSatisfiedByADefaultRouteOverAnUsableLink) {
    const RoutingLink lo = link(1, Kind::loopback, kUp | IFF_LOOPBACK);
    const RoutingAddress loAddress{1, AF_INET, RT_SCOPE_HOST, true};
    struct Case {
        const char* name;
        RoutingState state;
        Status status;
        std::vector<Kind> interfaces;
    } cases[] = {
        {"nothing at all", {}, Status::unsatisfied, {}},
        {"only loopback", {{lo}, {loAddress}, {}}, Status::unsatisfied, {}},
        {"wired with a default route", {{lo, link(2, Kind::wiredEthernet)}, {loAddress, global(2)}, {defaultVia({2})}},
         Status::satisfied, {Kind::wiredEthernet}},
        {"link down", {{link(2, Kind::wifi, IFF_UP)}, {global(2)}, {defaultVia({2})}}, Status::unsatisfied, {}},
        {"link without an address", {{link(2, Kind::wifi)}, {}, {defaultVia({2})}}, Status::unsatisfied, {}},
        {"only a link-local address", {{link(2, Kind::wifi)}, {{2, AF_INET6, RT_SCOPE_LINK, true}}, {defaultVia({2}, AF_INET6)}},
         Status::unsatisfied, {}},
        {"tentative address", {{link(2, Kind::wifi)}, {{2, AF_INET6, RT_SCOPE_UNIVERSE, false}}, {defaultVia({2}, AF_INET6)}},
         Status::unsatisfied, {}},
        {"address of the other family", {{link(2, Kind::wifi)}, {global(2, AF_INET6)}, {defaultVia({2}, AF_INET)}},
         Status::unsatisfied, {}},
        {"IPv6 only", {{link(2, Kind::wifi)}, {global(2, AF_INET6)}, {defaultVia({2}, AF_INET6)}}, Status::satisfied,
         {Kind::wifi}},
        {"no default route", {{link(2, Kind::wifi)}, {global(2)}, {{AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST, {2}}}},
         Status::unsatisfied, {}},
        {"unreachable default", {{link(2, Kind::wifi)}, {global(2)}, {defaultVia({2}, AF_INET, RTN_UNREACHABLE)}},
         Status::unsatisfied, {}},
        {"local table ignored", {{link(2, Kind::wifi)}, {global(2)}, {defaultVia({2}, AF_INET, RTN_UNICAST, RT_TABLE_LOCAL)}},
         Status::unsatisfied, {}},
        {"policy table counts", {{link(2, Kind::other)}, {global(2)}, {defaultVia({2}, AF_INET, RTN_UNICAST, 51820)}},
         Status::satisfied, {Kind::other}},
        {"route to a vanished link", {{}, {global(7)}, {defaultVia({7})}}, Status::unsatisfied, {}},
        {"two ways out, in routing order, no repeats",
         {{link(2, Kind::wiredEthernet), link(3, Kind::wifi)},
          {global(2), global(3), global(3, AF_INET6)},
          {defaultVia({3}), defaultVia({2}), defaultVia({3}, AF_INET6)}},
         Status::satisfied,
         {Kind::wifi, Kind::wiredEthernet}},
        {"multipath uses the usable next hops",
         {{link(2, Kind::cellular), link(3, Kind::wifi, IFF_UP)}, {global(2), global(3)}, {defaultVia({3, 2})}},
         Status::satisfied,
         {Kind::cellular}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default metering flags are passed, so both must stay false whatever the routes say.
        const NetworkPath path = networkPath(c.state, {});
        EXPECT_EQ(path.status, c.status);
        EXPECT_EQ(path.interfaces, c.interfaces);
        EXPECT_FALSE(path.isExpensive);
        EXPECT_FALSE(path.isConstrained);
    }
}

// Value 1 sets both flags and 3 sets only isExpensive; an absent value, 0, 2, 4 and 77 set
// neither. A number without a rule of its own thus leaves the path unmetered.
TEST(NetworkPath, MeteringComesFromNetworkManager) {
    struct Case {
        std::optional<std::uint32_t> metered;
        MeteredFlags expected;
    } cases[] = {
        {nullopt, {false, false}}, {0, {false, false}}, {1, {true, true}},   {2, {false, false}},
        {3, {true, false}},        {4, {false, false}}, {77, {false, false}},
    };
    for (const Case& c : cases) {
        // 999 is just the trace label for an absent value; no row uses it.
        SCOPED_TRACE(c.metered.value_or(999));
        EXPECT_EQ(meteredFlags(c.metered), c.expected);
    }
    // Flags and routes are independent inputs: adding metering must not disturb the interface
    // list.
    const RoutingState wired{{link(2, Kind::wiredEthernet)}, {global(2)}, {defaultVia({2})}};
    const NetworkPath path = networkPath(wired, meteredFlags(3));
    EXPECT_TRUE(path.isExpensive);
    EXPECT_FALSE(path.isConstrained);
    EXPECT_TRUE(path.usesInterfaceType(Kind::wiredEthernet));
    EXPECT_FALSE(path.usesInterfaceType(Kind::wifi));
}

TEST(NetworkInterfaceKind, ClassifiesFromFlagsTypeAndSysfs) {
    const test::TemporaryTree tree;
    const auto net = tree.directory("class/net");
    // Mirrors sysfs, where an entry in class/net is a symbolic link to the device's folder, so the
    // resolved path tells virtual devices from physical ones.
    const auto device = [&](const std::string& name, const std::string& devicePath) {
        tree.directory(devicePath);
        tree.write(devicePath + "/uevent", "INTERFACE=" + name + "\nIFINDEX=3\n");
        tree.link("class/net/" + name, tree.root() / devicePath);
    };
    device("eth0", "devices/pci0000:00/0000:00:1f.6/net/eth0");
    device("wlan0", "devices/pci0000:00/0000:00:14.3/net/wlan0");
    // Wi-Fi is recognised by either of two marks, a wireless folder here or a phy80211 link on
    // wlp1. Both interfaces have the Ethernet type, so the type alone cannot set them apart from
    // eth0.
    tree.directory("devices/pci0000:00/0000:00:14.3/net/wlan0/wireless");
    device("wlp1", "devices/pci0000:00/0000:01:00.0/net/wlp1");
    tree.link("devices/pci0000:00/0000:01:00.0/net/wlp1/phy80211", tree.root() / "devices/ieee80211/phy0");
    device("wwan0", "devices/pci0000:00/0000:00:14.0/usb2/net/wwan0");
    // Replaces the uevent file that device() wrote, adding the DEVTYPE=wwan line by which the
    // kernel marks mobile broadband interfaces.
    tree.write("devices/pci0000:00/0000:00:14.0/usb2/net/wwan0/uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    device("veth0", "devices/virtual/net/veth0");
    device("br0", "devices/virtual/net/br0");
    // veth0 and br0 have the Ethernet type but sit under devices/virtual, so they are other. The
    // eth0 row with the PPP type shows that a physical device is not enough either. The name ..
    // leads to an existing folder, class, and must still not pass for an interface.
    struct Case {
        const char* name;
        unsigned flags;
        unsigned short type;
        Kind expected;
    } cases[] = {
        {"lo", IFF_LOOPBACK, ARPHRD_LOOPBACK, Kind::loopback},
        {"eth0", 0, ARPHRD_ETHER, Kind::wiredEthernet},
        {"wlan0", 0, ARPHRD_ETHER, Kind::wifi},
        {"wlp1", 0, ARPHRD_ETHER, Kind::wifi},
        {"wwan0", 0, ARPHRD_NONE, Kind::cellular},
        {"veth0", 0, ARPHRD_ETHER, Kind::other},
        {"br0", 0, ARPHRD_ETHER, Kind::other},
        {"eth0", 0, ARPHRD_PPP, Kind::other},
        {"missing0", 0, ARPHRD_ETHER, Kind::other},
        {"..", 0, ARPHRD_ETHER, Kind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyNetworkInterface(net, c.name, c.flags, c.type), c.expected);
    }
}

TEST(RoutingTable, DumpsThisMachinesLinksWithLoopbackAmongThem) {
    const RoutingState state = readRoutingState();
    const auto lo = std::find_if(state.links.begin(), state.links.end(),
                                 [](const RoutingLink& l) { return (l.flags & IFF_LOOPBACK) != 0; });
    // Must stop the test on failure, since lo is dereferenced from here on.
    ASSERT_NE(lo, state.links.end());
    EXPECT_EQ(lo->kind, Kind::loopback);
    EXPECT_EQ(lo->index, static_cast<int>(if_nametoindex(lo->name.c_str())));
    for (const RoutingLink& l : state.links) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.index, static_cast<int>(if_nametoindex(l.name.c_str())));
    }
    if ((lo->flags & IFF_UP) != 0) {
        const bool hostAddress = std::any_of(state.addresses.begin(), state.addresses.end(), [&](const RoutingAddress& a) {
            return a.linkIndex == lo->index && a.scope == RT_SCOPE_HOST;
        });
        EXPECT_TRUE(hostAddress);
    }
    // The dump keeps default routes alone, so a destination length other than 0 is a failure.
    for (const RoutingRoute& route : state.routes) EXPECT_EQ(route.destinationLength, 0);
}

} // namespace
