#pragma once
#include <optional>

namespace zelvor {

// The practice window's content size: 540 wide, 480 high where the main
// screen leaves room for it with 80 to spare, less on a shorter screen, but
// never below 400. Content that needs more to show the step the guide is
// about without scrolling makes it taller, as far as the screen leaves room.
struct RewindPracticeWindowSize {
    static constexpr double kWidth = 540;
    static constexpr double kPreferredHeight = 480;
    static constexpr double kMinimumWidth = 480;
    static constexpr double kMinimumHeight = 400;
    // Kept free between the window and the edges of the screen's usable area.
    static constexpr double kScreenMargin = 80;

    // `visibleHeight`: the usable height of the main screen; none without one.
    // `neededHeight`: what the guide's content asks for; 0 when it is not known.
    static double contentHeight(std::optional<double> visibleHeight, double neededHeight = 0);
};

} // namespace zelvor
