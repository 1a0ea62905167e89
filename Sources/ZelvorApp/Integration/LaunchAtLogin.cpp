/*
 * Changes the login item through the service, then publishes the state read back, so status_ shows
 * what the service reports and not what was asked for.
 */
#include "ZelvorApp/Integration/LaunchAtLogin.hpp"

#include <exception>

namespace zelvor {

// service_ is declared before status_, so it is set when status() is called; it must not be null.
LaunchAtLogin::LaunchAtLogin(std::unique_ptr<LoginItemService> service)
    : service_(std::move(service)), status_(service_->status()) {}

bool LaunchAtLogin::isRegistered() const {
    return status_.value() == LoginItemStatus::enabled || status_.value() == LoginItemStatus::requiresApproval;
}

void LaunchAtLogin::refreshStatus() { status_ = service_->status(); }

void LaunchAtLogin::setEnabled(bool enabled) {
    error_ = std::nullopt;
    refreshStatus();
    try {
        // An item awaiting approval is not registered again.
        if (enabled && !isRegistered()) service_->registerItem();
        if (!enabled && status_.value() != LoginItemStatus::notRegistered) service_->unregisterItem();
    } catch (const std::exception& failure) {
        error_ = "Could not change launch at login: " + std::string(failure.what());
    }
    // Runs after a caught failure too.
    refreshStatus();
}

} // namespace zelvor
