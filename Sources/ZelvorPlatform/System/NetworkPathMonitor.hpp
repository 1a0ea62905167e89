#pragma once
#include "ZelvorPlatform/System/NetworkPath.hpp"
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace zelvor {

struct NetworkPathMonitorOptions {
    // Replaces the system bus NetworkManager is asked on (tests).
    std::optional<std::string> busAddress;
    std::filesystem::path sysfsNet = "/sys/class/net";
};

// Follows the network path on a thread of its own: rtnetlink tells when
// links, addresses or routes change, each change is judged on a fresh dump,
// and NetworkManager (when it is on the bus) tells whether the connection is
// metered. Nothing here ever blocks the caller's thread.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    // `onUpdate` runs on the monitor's thread with the first path and then
    // with every path that differs from the one before.
    explicit NetworkPathMonitor(UpdateHandler onUpdate, NetworkPathMonitorOptions options = {});
    // Stops the thread; once this returns, onUpdate is never called again.
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

private:
    class Watch;

    UpdateHandler onUpdate_;
    WakeSignal stop_;
    std::thread thread_;
};

} // namespace zelvor
