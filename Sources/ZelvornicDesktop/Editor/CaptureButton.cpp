/*
 * Binds a push button to the state: a click goes to state_.capture(true), and changes to the
 * watched values come back through refresh(), which sets the title and the enabled state afresh.
 */
#include "ZelvornicDesktop/Editor/CaptureButton.hpp"

#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"
#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

CaptureButton::CaptureButton(AppState& state, bool large, QWidget* parent)
    : QPushButton(parent), state_(state), observation_([this] { refresh(); }) {
    if (large) {
        EditorText::scaleFont(*this, 1.15, QFont::Normal);
        setMinimumHeight(34);
    }
    connect(this, &QPushButton::clicked, this, [this] { state_.capture(true); });
    const CaptureController& recorder = state_.recorder();
    // canCapture() is a plain query that announces nothing, so the recorder's phase and buffer are
    // watched too, as the cue to ask it again.
    observation_.watch(state_.recording().capturing)
        .watch(state_.recording().startRequested)
        .watch(state_.lookback())
        .watch(recorder.isRecording())
        .watch(recorder.phase())
        .watch(recorder.bufferedSeconds());
}

void CaptureButton::refresh() {
    setText(QString::fromStdString(
        EditorPresentation::captureTitle(state_.recording().capturing.value(), state_.lookback().value())));
    setEnabled(state_.canCapture());
}

} // namespace zelvor
