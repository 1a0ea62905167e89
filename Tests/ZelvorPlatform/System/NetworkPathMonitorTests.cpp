#include "ZelvorPlatform/Eventually.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/System/NetworkPathMonitor.hpp"
#include "ZelvorPlatform/FakePropertyService.hpp"
#include "Support/DbusSessionFixture.hpp"
#include "ZelvorPlatform/System/RoutingTable.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace zelvor;
using namespace zelvor::test;
using Kind = NetworkPath::InterfaceType;
using Status = NetworkPath::Status;

namespace {

struct PathWatch {
    explicit PathWatch(std::optional<std::string> busAddress) {
        NetworkPathMonitorOptions options;
        options.busAddress = std::move(busAddress);
        // The handler captures this, so a PathWatch must stay at one address for as long as its
        // monitor lives.
        monitor = std::make_unique<NetworkPathMonitor>([this](const NetworkPath& path) { paths.push(path); },
                                                       std::move(options));
    }

    template <class Predicate>
    std::optional<NetworkPath> waitFor(Predicate predicate) {
        return paths.waitForLatest(predicate);
    }

    // Declared before the monitor so that it is destroyed after it: the handler may push paths
    // until the monitor is gone.
    Handover<NetworkPath> paths;
    std::unique_ptr<NetworkPathMonitor> monitor;
};

TEST(NetworkPathMonitor, FirstReportsThisMachinesPath) {
    const zelvor::testing::DbusSessionFixture bus; // no NetworkManager on it: nothing is metered
    PathWatch watch(bus.address());
    const auto first = watch.waitFor([](const NetworkPath&) { return true; });
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->status, Status::unavailable);
    EXPECT_FALSE(first->isExpensive);
    EXPECT_FALSE(first->isConstrained);
    EXPECT_FALSE(first->usesInterfaceType(Kind::loopback)); // loopback never carries a default route
    // Whether the test machine has a default route is not known beforehand, so the interface list
    // is checked only when one was found.
    if (first->status == Status::satisfied) {
        EXPECT_FALSE(first->interfaces.empty());
    }
}

TEST(NetworkPathMonitor, MeteringFollowsNetworkManager) {
    const zelvor::testing::DbusSessionFixture bus;
    FakePropertyService manager(bus.address(), "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                "org.freedesktop.NetworkManager", "Metered", std::uint32_t{1});
    ASSERT_TRUE(manager.ready());
    PathWatch watch(bus.address());
    // The first path already carries NetworkManager's answer.
    const auto first = watch.waitFor([](const NetworkPath&) { return true; });
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->isExpensive);
    EXPECT_TRUE(first->isConstrained);
    manager.set(std::uint32_t{3});
    EXPECT_TRUE(watch.waitFor([](const NetworkPath& p) { return p.isExpensive && !p.isConstrained; }));
    manager.set(std::uint32_t{4});
    EXPECT_TRUE(watch.waitFor([](const NetworkPath& p) { return !p.isExpensive && !p.isConstrained; }));
    // Raises the flags again, so that the drop after leave() can only come from the service's
    // departure.
    manager.set(std::uint32_t{1});
    EXPECT_TRUE(watch.waitFor([](const NetworkPath& p) { return p.isExpensive; }));
    manager.leave();
    EXPECT_TRUE(watch.waitFor([](const NetworkPath& p) { return !p.isExpensive && !p.isConstrained; }));
}

// A network namespace of the test's own, changed with ip(8); needs root.
class Namespace {
public:
    Namespace() : name_("zelvor-" + uniqueToken().substr(0, 12)) {
        created_ = run("ip netns add " + name_);
    }
    ~Namespace() {
        if (created_) run("ip netns del " + name_);
    }
    bool created() const { return created_; }
    bool ip(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

    // Runs `work` on a thread inside the namespace; threads it starts stay there.
    template <class Work>
    bool inside(Work&& work) const {
        bool entered = false;
        // setns moves just the calling thread, so a separate thread keeps the test's own thread in
        // its first namespace. Joining before the return keeps the captured references valid.
        std::thread thread([&] {
            UniqueFd fd(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
            entered = fd && ::setns(fd.get(), CLONE_NEWNET) == 0;
            if (entered) work();
        });
        thread.join();
        return entered;
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string name_;
    bool created_ = false;
};

TEST(NetworkPathMonitor, FollowsRoutesComingAndGoingInANamespace) {
    if (::geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and ip(8)";
    const Namespace ns;
    if (!ns.created()) GTEST_SKIP() << "network namespaces are not available";
    const zelvor::testing::DbusSessionFixture bus;
    // Declared after the namespace and the bus, so the monitor is destroyed before either is taken
    // down.
    std::unique_ptr<PathWatch> watch;
    ASSERT_TRUE(ns.inside([&] { watch = std::make_unique<PathWatch>(bus.address()); }));

    const auto unsatisfied = [](const NetworkPath& p) { return p.status == Status::unsatisfied && p.interfaces.empty(); };
    // A new namespace has no routes and its loopback is down, so the first path has no way out.
    EXPECT_TRUE(watch->waitFor(unsatisfied));

    ASSERT_TRUE(ns.ip("link set lo up"));
    ASSERT_TRUE(ns.ip("link add zvt0 type veth peer name zvt1"));
    ASSERT_TRUE(ns.ip("addr add 10.77.0.1/24 dev zvt0"));
    ASSERT_TRUE(ns.ip("link set zvt1 up"));
    ASSERT_TRUE(ns.ip("link set zvt0 up"));
    ASSERT_TRUE(ns.ip("route add default via 10.77.0.2 dev zvt0"));
    // A veth pair is a software link: neither Wi-Fi nor wired Ethernet.
    EXPECT_TRUE(watch->waitFor([](const NetworkPath& p) {
        return p.status == Status::satisfied && p.interfaces == std::vector<Kind>{Kind::other};
    }));

    ASSERT_TRUE(ns.ip("route del default"));
    EXPECT_TRUE(watch->waitFor(unsatisfied));

    // Restores the route, so that the next loss comes from the link alone.
    ASSERT_TRUE(ns.ip("route add default via 10.77.0.2 dev zvt0"));
    EXPECT_TRUE(watch->waitFor([](const NetworkPath& p) { return p.status == Status::satisfied; }));
    ASSERT_TRUE(ns.ip("link set zvt1 down")); // the peer goes: no carrier
    EXPECT_TRUE(watch->waitFor(unsatisfied));
    // Only changes were reported: no two neighbours alike.
    const auto paths = watch->paths.values();
    // Starting at 1 gives each report a predecessor; with fewer than two reports nothing is
    // compared.
    for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_NE(paths[i - 1], paths[i]) << "report " << i;
}

} // namespace
