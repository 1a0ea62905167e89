#pragma once
#include "ZelvorPlatform/Async/Published.hpp"

namespace zelvor {

class AppState;

// Sharing and exporting: the flags of the long file work (the share package,
// a clip's movie copied out) that AppState::busy() counts. The share choice
// itself is the desktop's SharePicker.
//
// Main executor only; the file work runs off it and reports back there.
class ReportSharing {
public:
    explicit ReportSharing(AppState& state) : state_(state) {}
    ReportSharing(const ReportSharing&) = delete;
    ReportSharing& operator=(const ReportSharing&) = delete;

    // The share package is being built.
    Published<bool> sharing{false};
    // A clip's movie is being saved to a place the user chose.
    Published<bool> exportingVideo{false};

private:
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
