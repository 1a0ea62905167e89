#pragma once
#include "ZelvorApp/Integration/LoginItemService.hpp"
#include "ZelvorApp/Practice/RewindPractice.hpp"

#include <optional>
#include <string>

namespace zelvor {

class AppState;

// What the practice window reads of the guide, the recorder, the shortcut
// and the login item; one value, so the window's rules are tested without it.
struct RewindPracticeSituation {
    RewindPractice::Phase phase = RewindPractice::Phase::inactive;
    bool hasCapture = false;
    bool offersLaunchAtLogin = false;
    std::optional<std::string> error;
    bool startRequested = false;
    bool recorderStarting = false;
    bool desiredRecording = false;
    bool canRetryRecording = false;
    bool needsScreenAccess = false;
    // The shortcut is registered and handled, with its display name.
    bool shortcutInForce = false;
    std::string shortcutName;
    // The window's own choice to show the shortcut recorder.
    bool changingShortcut = false;
    double lookback = 30;
    bool canCapture = false;
    bool canStartRewindPractice = false;
    LoginItemStatus loginStatus = LoginItemStatus::notRegistered;

    // The state's values now; `changingShortcut` is the window's.
    static RewindPracticeSituation of(const AppState& state, bool changingShortcut);
};

// What the practice window shows for a situation: the header, the phase's
// content (the two setup steps, the saving line, or the saved clip with the
// one-time login offer) and the footer.
struct RewindPracticePresentation {
    enum class Content { none, setup, saving, saved };

    static constexpr const char* kWindowTitle = "Try rewind";
    static constexpr const char* kSavedTitle = "Clip saved";
    static constexpr const char* kSavedSubtitle = "Your test clip is saved on this computer.";
    static constexpr const char* kSubtitle = "Save what happened a moment ago. No account needed.";
    static constexpr const char* kChooseScreen = "1. Choose a screen";
    static constexpr const char* kStarting = "Starting rewind…";
    static constexpr const char* kTryAgain = "Try again";
    static constexpr const char* kEnableRewind = "Enable rewind";
    // The recorder cannot reach the display: nothing to allow here, only to wait and try again.
    static constexpr const char* kDisplayNote =
        "The display is not answering. Once it answers again, choose Try again to resume recording.";
    static constexpr const char* kMemoryNote = "Rewind keeps unsaved video in memory.";
    static constexpr const char* kSaveWhatHappened = "2. Save what just happened";
    static constexpr const char* kPressShortcut = "Switch to another app on this screen, do something, then press:";
    static constexpr const char* kChooseShortcut = "Choose a shortcut, or use Save test clip below.";
    static constexpr const char* kChange = "Change…";
    static constexpr const char* kKeepShortcut = "Keep shortcut";
    static constexpr const char* kShortcutLabelPrefix = "Capture shortcut: ";
    static constexpr const char* kSaveTestClip = "Save test clip";
    static constexpr const char* kSaving = "Saving your test clip on this computer…";
    static constexpr const char* kSavingNote = "You can close this guide. Your clip will still be kept.";
    static constexpr const char* kSavedNote =
        "Review the clip to trim it or add a note. It stays on this computer until you choose Create report.";
    static constexpr const char* kShowClip = "Show clip in Files";
    static constexpr const char* kPreviewLabel = "Saved test clip";
    static constexpr const char* kOpenAtLogin = "Open Zelvornic at login";
    static constexpr const char* kReviewClip = "Review clip";
    static constexpr const char* kDone = "Done";
    static constexpr const char* kCloseGuide = "Close guide";
    static constexpr const char* kSkipForNow = "Skip for now";
    static constexpr const char* kAlwaysInTray = "Try rewind is always in the tray.";

    std::string title;
    std::string subtitle;
    Content content = Content::none;

    // Step 1: the screen picker, then either the starting line or the action row and its note.
    bool pickerEnabled = true;
    bool showsStarting = false;
    bool showsActionRow = false;
    std::string actionTitle;
    std::optional<std::string> setupNote;

    // Step 2: the shortcut box (with its button) while the shortcut works.
    std::optional<std::string> shortcutBox;
    std::string shortcutAccessibleName;
    std::string shortcutPrompt;
    std::optional<std::string> changeTitle;
    bool showsShortcutRecorder = false;
    std::string lookbackCaption;
    bool saveEnabled = false;
    std::optional<std::string> error;

    // Saved: the preview (with its lines) and the login offer.
    bool showsPreview = false;
    bool showsLoginOffer = false;
    std::string loginStatusText;

    // The footer: "Review clip" and "Done" once saved, else a close button and the menu-bar line.
    bool footerOffersReview = false;
    bool reviewEnabled = false;
    std::string closeTitle;

    static RewindPracticePresentation make(const RewindPracticeSituation& situation);
    // The line under the login offer's checkbox.
    static std::string loginStatusLine(LoginItemStatus status);
};

} // namespace zelvor
