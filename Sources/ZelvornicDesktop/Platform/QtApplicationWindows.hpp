#pragma once
#include "ZelvorApp/Desktop/ApplicationWindows.hpp"

class QWidget;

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

    // Ours, not a menu, tool tip, pop-up or the tray icon's embedded window.
    static bool isApplicationWindow(const QWidget& widget);
    // True from hide() until one of our windows is shown again.
    static bool hiddenByApplication();
    static void windowShown();

private:
    static inline bool hiddenByApplication_ = false;
};

} // namespace zelvor
