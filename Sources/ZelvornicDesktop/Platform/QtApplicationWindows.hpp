#pragma once
#include "ZelvorApp/Desktop/ApplicationWindows.hpp"

namespace zelvor {

// The application's own top-level Qt windows and panels as the desktop sees
// them; the tray icon's embedded window is not one of them.
class QtApplicationWindows final : public ApplicationWindows {
public:
    // Brings the active (or else the first visible) window forward.
    void activate() override;
    // Hides every visible window and panel of ours.
    void hide() override;
    bool raiseWindowTitled(const std::string& title) override;
};

} // namespace zelvor
