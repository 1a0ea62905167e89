#pragma once
#include "ZelvorApp/Desktop/ApplicationWindows.hpp"

#include <functional>

namespace zelvor {

// The application's windows, telling the delegate when the application was
// hidden as a whole (the desktop has no hide notification of its own).
class ObservedApplicationWindows final : public ApplicationWindows {
public:
    explicit ObservedApplicationWindows(ApplicationWindows& windows) : windows_(windows) {}

    void activate() override { windows_.activate(); }
    void hide() override {
        windows_.hide();
        if (didHide) didHide();
    }
    bool raiseWindowTitled(const std::string& title) override { return windows_.raiseWindowTitled(title); }

    std::function<void()> didHide;

private:
    ApplicationWindows& windows_;
};

} // namespace zelvor
