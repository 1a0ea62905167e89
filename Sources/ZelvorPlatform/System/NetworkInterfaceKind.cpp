/*
 * Sorts a network link into a kind, first from its flags and hardware type and then from its sysfs
 * entry. The tests run in a fixed order and the first match decides. File errors in the helpers
 * turn into plain yes or no answers, so a link that disappears halfway still gets a kind.
 */
#include "ZelvorPlatform/System/NetworkInterfaceKind.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <net/if.h>
#include <net/if_arp.h>
#include <string>
#include <system_error>

namespace zelvor {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kUeventLimit = 4096;

// Link names come from the kernel, which never hands out these; checked anyway
// because the name becomes part of a path.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    // Looks at the entry itself without following it, so a dangling link counts as present; a
    // failed lookup counts as missing.
    return fs::exists(fs::symlink_status(path, error));
}

bool ueventSaysWwan(const fs::path& entry) {
    std::string uevent;
    try {
        uevent = readRegularFileNoFollow(entry / "uevent", kUeventLimit);
    } catch (const PlatformError&) {
        return false;
    }
    // The added newline lets the first line match too, and the newlines around the pattern demand
    // a whole line, so "DEVTYPE=wwan2" does not count.
    return ("\n" + uevent).find("\nDEVTYPE=wwan\n") != std::string::npos;
}

// Software links (bridges, veth, tun, dummies) live under /sys/devices/virtual.
bool isVirtualDevice(const fs::path& entry) {
    std::error_code error;
    const fs::path device = fs::canonical(entry, error);
    // A device that cannot be resolved counts as virtual, which keeps it from being reported as
    // wired.
    if (error) return true;
    bool afterDevices = false;
    for (const fs::path& part : device) {
        // Only a "virtual" directly after "devices" counts: /sys/devices/virtual/net/br0 matches,
        // while a "virtual" deeper in the path does not.
        if (afterDevices && part == "virtual") return true;
        afterDevices = part == "devices";
    }
    return false;
}

} // namespace

NetworkPath::InterfaceType classifyNetworkInterface(const fs::path& sysfsNet, std::string_view name, unsigned flags,
                                                    unsigned short hardwareType) {
    using Kind = NetworkPath::InterfaceType;
    if ((flags & IFF_LOOPBACK) != 0 || hardwareType == ARPHRD_LOOPBACK) return Kind::loopback;
    if (!isPlainName(name)) return Kind::other;
    const fs::path entry = sysfsNet / std::string(name);
    if (!entryExists(entry)) return Kind::other;
    // Wi-Fi and cellular are tested before Ethernet because such links can carry the Ethernet
    // hardware type as well.
    if (entryExists(entry / "wireless") || entryExists(entry / "phy80211")) return Kind::wifi;
    if (ueventSaysWwan(entry)) return Kind::cellular;
    if (hardwareType == ARPHRD_ETHER && !isVirtualDevice(entry)) return Kind::wiredEthernet;
    return Kind::other;
}

} // namespace zelvor
