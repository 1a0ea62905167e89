#pragma once
#include "ZelvorPlatform/Desktop/AutostartEntry.hpp"

#include <memory>

namespace zelvor {

// The login item as the system reports it. This desktop has no approval
// step, so requiresApproval never comes from the autostart entry; notFound
// stands for an item the system cannot place.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The system's record of whether the program starts at login. register and
// unregister throw an exception whose what() is the reason.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

// The login item as the XDG autostart entry.
class AutostartLoginItem final : public LoginItemService {
public:
    explicit AutostartLoginItem(AutostartEntry entry = AutostartEntry()) : entry_(std::move(entry)) {}
    // An entry switched off in the session's settings is not registered.
    LoginItemStatus status() const override {
        return entry_.state() == AutostartEntry::State::enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }
    void registerItem() override { entry_.install(); }
    void unregisterItem() override { entry_.remove(); }
    const AutostartEntry& entry() const { return entry_; }

private:
    AutostartEntry entry_;
};

} // namespace zelvor
