#pragma once
#include "ZelvorApp/Menu/RecorderMenuPresentation.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <optional>
#include <string>

namespace zelvor {

// The menu bar item's one published presentation, kept from the latest
// snapshots of the recorder's state and of the hosted feedback flags. Until
// both have arrived it shows the paused presentation. The presentation is
// assigned only when symbol, feedback or label really change, so the item is
// redrawn rarely (while recording, a new status line alone changes nothing).
//
// Confined to the main executor; the snapshots are filled there by whoever
// follows the application state.
class RecorderMenuModel {
public:
    RecorderMenuModel() = default;
    RecorderMenuModel(const RecorderMenuModel&) = delete;
    RecorderMenuModel& operator=(const RecorderMenuModel&) = delete;

    const Published<RecorderMenuPresentation>& presentation() const { return presentation_; }

    void updateCapture(RecorderMenuCaptureState capture);
    void updateHosted(const RecorderMenuHostedState& hosted);

private:
    void present();

    std::optional<RecorderMenuCaptureState> capture_;
    // Outer optional: no hosted snapshot yet; inner: no feedback word.
    std::optional<std::optional<std::string>> feedback_;
    Published<RecorderMenuPresentation> presentation_;
};

} // namespace zelvor
