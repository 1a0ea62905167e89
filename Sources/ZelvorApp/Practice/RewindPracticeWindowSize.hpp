#pragma once
#include <optional>

namespace zelvor {

// The practice window's content size: 540 wide, 480 high where the main
// screen leaves room for it with 80 to spare, less on a shorter screen, but
// never below the height the guide's content needs.
struct RewindPracticeWindowSize {
    static constexpr double kWidth = 540;
    static constexpr double kPreferredHeight = 480;
    static constexpr double kMinimumWidth = 480;
    static constexpr double kMinimumHeight = 400;
    // Kept free between the window and the edges of the screen's usable area.
    static constexpr double kScreenMargin = 80;

    // `visibleHeight`: the usable height of the main screen; none without one.
    static double contentHeight(std::optional<double> visibleHeight);
};

} // namespace zelvor
