#pragma once
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <optional>
#include <string>

namespace zelvor {

class AppState;

// The user's commands on recording as the application state carries them
// out: start, pause, drop a pending start, clear the buffer, and save the
// last seconds as a clip that reaches the review panel, the editor, the clip
// list or the practice guide.
//
// Main executor only. A start attempt that ends after a newer start or pause
// request is recognised by recorderStartID, not by locks.
class RecordingCommands {
public:
    explicit RecordingCommands(AppState& state) : state_(state) {}
    RecordingCommands(const RecordingCommands&) = delete;
    RecordingCommands& operator=(const RecordingCommands&) = delete;

    // A clip is being saved: from an accepted request to the end of its task.
    Published<bool> capturing{false};
    // A start was requested and its attempt has not ended.
    Published<bool> startRequested{false};
    // A clip saved while the editor could not show it.
    Published<std::optional<std::string>> deferredCaptureID;
    // The pending start attempt, and the identity of the latest start or pause request.
    Task<> recorderStartTask;
    Uuid recorderStartID = Uuid::random();

    static constexpr const char* recordingEnabledKey = "recordingEnabled";

private:
    [[maybe_unused]] AppState& state_;
};

} // namespace zelvor
