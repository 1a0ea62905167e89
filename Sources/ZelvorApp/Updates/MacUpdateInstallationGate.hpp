#pragma once
#include <functional>
#include <utility>

namespace zelvor {

// Holds a relaunch into an update while the application cannot install it:
// the updater's block that resumes the relaunch, and whether it waits.
// Shared by the updater and the application's quit decision; main executor only.
class MacUpdateInstallationGate {
public:
    explicit MacUpdateInstallationGate(std::function<bool()> canInstallUpdate)
        : canInstall(std::move(canInstallUpdate)) {}

    // The same function as the updater's: whether the application can install now.
    std::function<bool()> canInstall;
    // Resumes a postponed relaunch when called.
    std::function<void()> pending;
    // A relaunch is postponed and waits for the application to become free.
    bool isWaiting = false;
};

} // namespace zelvor
