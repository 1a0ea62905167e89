#pragma once
#include "ZelvorApp/Integration/LoginItemService.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// Whether Zelvornic opens at login: the item's state as the system reports
// it, and the last failed change, for Settings and the practice guide.
// Confined to the main executor.
class LaunchAtLogin {
public:
    explicit LaunchAtLogin(std::unique_ptr<LoginItemService> service = std::make_unique<AutostartLoginItem>());

    // Turns the login item on or off; never throws: a failure is published in error().
    void setEnabled(bool enabled);
    // Re-reads the system's state; views that show the switch call it when they appear.
    void refreshStatus();
    // Enabled, or waiting for the user's approval.
    bool isRegistered() const;

    const Published<LoginItemStatus>& status() const { return status_; }
    const Published<std::optional<std::string>>& error() const { return error_; }

private:
    std::unique_ptr<LoginItemService> service_;
    Published<LoginItemStatus> status_;
    Published<std::optional<std::string>> error_;
};

} // namespace zelvor
