#pragma once
#include "ZelvornicDesktop/Editor/StateObservation.hpp"

#include <QPushButton>

namespace zelvor {

class AppState;

// Saves the last seconds as a clip with a report requested: "Save last 30
// seconds" (or 60), "Saving clip…" while a clip is saved; enabled while the
// state can capture, re-read whenever the state or its recorder changes.
class CaptureButton final : public QPushButton {
public:
    explicit CaptureButton(AppState& state, bool large = false, QWidget* parent = nullptr);

private:
    void refresh();

    AppState& state_;
    StateObservation observation_;
};

} // namespace zelvor
