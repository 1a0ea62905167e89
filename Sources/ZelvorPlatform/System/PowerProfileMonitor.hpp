#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace zelvor {

// Watches power-profiles-daemon on the system bus, on a thread of its own:
// the machine saves power while the active profile is "power-saver". Reads
// never start the daemon; without it, or without a bus, nothing saves power.
class PowerProfileMonitor {
public:
    using ChangeHandler = std::function<void(bool powerSaver)>;

    // `onChange` runs on the monitor's thread with the new value each time
    // powerSaver() changes, the first reading included. `busAddress` replaces the system bus (tests).
    explicit PowerProfileMonitor(ChangeHandler onChange, std::optional<std::string> busAddress = std::nullopt);
    // Stops the thread; once this returns, onChange is never called again.
    ~PowerProfileMonitor();
    PowerProfileMonitor(const PowerProfileMonitor&) = delete;
    PowerProfileMonitor& operator=(const PowerProfileMonitor&) = delete;

    // Absent until the first reading arrives. Safe from any thread; never blocks.
    std::optional<bool> powerSaver() const;

    // The bus names and objects the daemon is reached at, newest first.
    struct Endpoint {
        const char* service;
        const char* path;
        const char* interface;
    };
    static constexpr Endpoint kEndpoints[] = {
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
         "org.freedesktop.UPower.PowerProfiles"},
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
    };

private:
    class Watch;
    void run(std::optional<std::string> busAddress);
    void publish(bool powerSaver);

    ChangeHandler onChange_;
    std::atomic<int> state_{-1}; // -1 not yet read, 0 or 1
    WakeSignal stop_;
    std::thread thread_;
};

} // namespace zelvor
