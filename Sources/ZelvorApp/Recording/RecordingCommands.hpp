#pragma once
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <memory>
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

    // Saves the last lookback() seconds as a clip; returns at once. Ignored
    // while a clip is being saved; refused with a beep while the recorder is
    // not ready.
    void capture(bool writeReport);
    // Resumes recording (the stored intent becomes true).
    void start();
    // Pauses recording (the stored intent becomes false).
    void pause();
    // Drops a start that has not finished; a start already inside the
    // recorder goes on until the caller pauses or shuts it down.
    void cancelPendingRecorderStart();
    // Drops the buffered video, unless it feeds a clip being saved.
    void clear();

    // Not recording, starting, a start pending or less than a second buffered.
    bool recorderReady() const;

    // The texts of the outcomes.
    static constexpr const char* savedForPracticeMessage = "Practice clip saved on this computer.";
    static constexpr const char* practiceFailurePrefix = "Could not save the practice clip: ";
    static constexpr const char* contextFailurePrefix = "The video was saved, but its context could not be saved: ";
    static constexpr const char* deferredWithReportMessage =
        "Another clip is saved in History. Open it when ready to write its report.";
    static constexpr const char* deferredVideoMessage =
        "Another video is saved in History. No report requested for this clip.";
    static constexpr const char* videoSavedMessage = "Video saved on this computer. No report requested.";
    static constexpr const char* clipSavedMessage = "Clip saved.";
    static constexpr const char* anotherClipNotice = "Another clip was saved. You can open it from Clips.";
    static constexpr const char* clearedMessage = "Recent video cleared.";

private:
    // What one accepted clip request carries to the end of its task.
    struct Request {
        double seconds = 30;
        std::shared_ptr<CaptureReview> review;
        double started = 0; // on the main executor's clock
        Uuid revision = Uuid(Uuid::Bytes{});
        std::optional<Uuid> practiceRequest;
        bool writeReport = false;
    };

    static Task<> runCapture(std::weak_ptr<AppState*> lifetime, Request request);
    void saved(const Request& request, const CaptureBundle& bundle);
    void failed(const Request& request, const std::string& description);
    // The listed clip, or one made from the bundle's own directory when the
    // reload did not list it.
    SavedCapture savedClip(const CaptureBundle& bundle) const;

    AppState& state_;
};

} // namespace zelvor
