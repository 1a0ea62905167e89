#pragma once
#include "ZelvorApp/Desktop/ApplicationWindows.hpp"

namespace zelvor {

// The application's top-level Qt windows as the desktop sees them.
class QtApplicationWindows final : public ApplicationWindows {
public:
    // Brings the active (or else the first visible) window forward.
    void activate() override;
    // Hides every visible top-level window.
    void hide() override;
    bool raiseWindowTitled(const std::string& title) override;
};

} // namespace zelvor
