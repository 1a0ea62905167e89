#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zelvor {

// The first-run practice guide ("Try rewind"): the user picks the screen to
// record, saves a test clip of what just happened and sees it played back.
// The model holds the guide's phase, the test clip, the last failure text and
// the one-time launch-at-login offer, and keeps four flags in the user
// defaults (only ever written true). It opens no windows and saves nothing:
// the application state starts it, claims a clip save for it, reports the
// save's outcome and ends it.
//
// Confined to the main executor. A save result that arrives after the guide
// was dismissed, restarted or moved on carries a request id that no longer
// matches and is refused, so stale results need no lock. Each published field
// is assigned on its own and the phase always last, so an observer of the
// phase sees the other fields already in their new state.
class RewindPractice {
public:
    enum class Phase {
        inactive, // no guide; the window is not shown
        trying,   // waiting for the user to save a test clip
        saving,   // a test clip is being saved under captureRequest()
        saved,    // the test clip is in capture()
    };

    // What launch does about recording while the user has not decided;
    // the application state picks one from the flags below.
    enum class StartupAction { startRecording, openPractice, stayPaused };

    static constexpr const char* startedKey = "rewindPracticeStarted";
    static constexpr const char* seenKey = "rewindPracticeSeen";
    static constexpr const char* completedKey = "rewindPracticeCompleted";
    static constexpr const char* loginOfferedKey = "rewindPracticeLoginOffered";

    // What the application state says when the guide refused a save's result.
    static constexpr const char* savedOutsideGuideMessage = "Practice clip saved on this computer.";
    static constexpr const char* saveFailurePrefix = "Could not save the practice clip: ";

    struct Options {
        UserDefaults& defaults;
        // The id of each claimed save.
        std::function<Uuid()> makeRequest = [] { return Uuid::random(); };
    };

    // Writes nothing.
    explicit RewindPractice(Options options);
    RewindPractice(const RewindPractice&) = delete;
    RewindPractice& operator=(const RewindPractice&) = delete;

    const Published<Phase>& phase() const { return phase_; }
    const Published<std::optional<SavedCapture>>& capture() const { return capture_; }
    const Published<std::optional<std::string>>& error() const { return error_; }
    const Published<bool>& offersLaunchAtLogin() const { return offersLaunchAtLogin_; }
    // This run was opened by the application at launch, not by the user.
    bool openedAutomatically() const { return openedAutomatically_; }
    // Present exactly while the phase is saving.
    const std::optional<Uuid>& captureRequest() const { return captureRequest_; }

    // Starts a run; does nothing while a run is active.
    void begin(bool automatically);
    // Claims the next clip save for the guide; absent unless the guide waits for one.
    std::optional<Uuid> beginCapture();
    // The claimed save finished; false (and no change) when `request` is not the current claim.
    bool didSave(SavedCapture capture, const Uuid& request);
    // The claimed save failed with `message`; false (and no change) when `request` is not the current claim.
    bool didFail(std::string message, const Uuid& request);
    // Ends the run in any phase; the only way back to inactive.
    void dismiss(bool markSeen);

private:
    bool isCurrent(const Uuid& request) const;
    void markTrue(const char* key);
    void clearRun();

    Options options_;
    Published<Phase> phase_{Phase::inactive};
    Published<std::optional<SavedCapture>> capture_;
    Published<std::optional<std::string>> error_;
    Published<bool> offersLaunchAtLogin_{false};
    bool openedAutomatically_ = false;
    std::optional<Uuid> captureRequest_;
};

} // namespace zelvor
