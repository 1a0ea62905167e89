#pragma once
#include "ZelvorApp/Editing/ProcessingMode.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvor {

class AppState;
class CaptureReview;

// What the review panel shows of one review at this moment: the header, the
// note's hint, the clip card's enabled states, the message rows, the footer's
// description, progress and primary button. A plain value computed from the
// review and the application state on every change; the panel draws it and
// holds no rule of its own.
//
// The message rows are independent of each other: each can show with any
// other. Only within a row does one text replace another (a draft-save
// failure replaces the draft label, a submitted report replaces the prepared
// selection's message).
struct CaptureReviewStatus {
    // What the status is computed from, read off the review and the state.
    struct Inputs {
        // --- the review ---
        bool clipSaved = false;
        std::string captureID;
        bool loading = true;
        bool hasPlayer = false;
        bool playing = false;
        bool submitting = false;
        bool submitted = false;
        bool prepared = false;
        bool canRevisePrepared = false;
        bool canSubmit = false;
        bool canEditDraft = false;
        // UTF-16 code units of the note; absent when the note is not valid UTF-8.
        std::optional<std::int64_t> contextUnits = 0;
        double duration = 0;
        double start = 0;
        double end = 0;
        std::string selectionLabel;
        std::optional<std::string> notice;
        std::optional<std::string> error;
        std::optional<std::string> draftSaveError;
        std::optional<std::string> draftSaveLabel;
        std::string progress;
        // --- the application state ---
        bool hostedConfigured = false;
        bool hostedSignedIn = false;
        bool hostedSessionPending = false;
        bool hostedSessionOffline = false;
        std::string hostedPairingCode;
        std::optional<std::string> hostedError;
        // The hosted job text of this clip, when the workflow has one.
        std::optional<std::string> hostedJob;
        ProcessingMode processingMode = ProcessingMode::cloud;
        // The build can make a report: a hosted service or a report engine.
        bool makesReports = true;
        // --- the desktop ---
        // Tab moves through every control, so it cannot open the trim control.
        bool fullKeyboardAccess = false;

        static Inputs read(const CaptureReview& review, const AppState& state, bool fullKeyboardAccess = false);
    };

    struct Hint {
        std::string text;
        bool warning = false; // red: the note is too long
        friend bool operator==(const Hint&, const Hint&) = default;
    };
    struct DraftRow {
        std::string text;
        bool failed = false; // an error the user can select and copy
        friend bool operator==(const DraftRow&, const DraftRow&) = default;
    };
    struct SubmissionRow {
        std::string text;
        bool offersEdit = false; // with the "Edit clip and note" button
        friend bool operator==(const SubmissionRow&, const SubmissionRow&) = default;
    };
    struct SignInRow {
        std::string prompt = signInPrompt;
        std::optional<std::string> error;
        // "Enter CODE in your browser to sign in."; absent without a code.
        std::optional<std::string> pairing;
        friend bool operator==(const SignInRow&, const SignInRow&) = default;
    };
    enum class PrimaryAction { create, openReport };

    // --- header ---
    bool clipSaved = false;
    std::string title;
    std::string dismissLabel;
    std::string closeHelp;
    std::string closeAccessibleName;

    // --- note ---
    bool showsPlaceholder = true;
    bool noteEditable = false;
    // Tab in the note may open the trim control.
    bool canFocusTrim = false;
    std::optional<Hint> noteHint;

    // --- clip card ---
    std::string selectionLabel;
    // The thumbnail's spinner: only while the clip is being saved or loaded.
    bool thumbnailBusy = false;
    // The thumbnail button and the trim toggle.
    bool canPreview = false;
    bool trimEnabled = false;
    bool canUseFullClip = false;
    std::string selectionTimes;
    std::string playbackTitle;

    // --- message rows, top to bottom ---
    std::optional<std::string> notice;
    std::optional<std::string> error;
    std::optional<DraftRow> draft;
    std::optional<SubmissionRow> submission;
    std::optional<SignInRow> signIn;

    // --- footer ---
    // Absent while a submission runs.
    std::optional<std::string> submissionDescription;
    // Present only while a submission runs.
    std::optional<std::string> progress;
    PrimaryAction primaryAction = PrimaryAction::create;
    std::string primaryTitle;
    bool primaryEnabled = false;
    std::string primaryHelp;

    static CaptureReviewStatus of(const Inputs& inputs);
    static CaptureReviewStatus of(const CaptureReview& review, const AppState& state, bool fullKeyboardAccess = false) {
        return of(Inputs::read(review, state, fullKeyboardAccess));
    }

    static constexpr const char* savedTitle = "Clip saved on this computer";
    static constexpr const char* failedTitle = "Clip couldn’t be saved";
    static constexpr const char* savingTitle = "Saving your clip…";
    static constexpr const char* doneLabel = "Done";
    static constexpr const char* hideLabel = "Hide";
    static constexpr const char* laterLabel = "Save for later";
    static constexpr const char* closeLabel = "Close";
    static constexpr const char* hideHelp = "Hide while your report is created (Esc)";
    static constexpr const char* hideAccessibleName = "Hide window";
    static constexpr const char* submittedDescription =
        "You can keep working. Your report is available from the tray.";
    static constexpr const char* connectDescription = "Connect your account. Your clip stays on this computer.";
    static constexpr const char* hostedDescription =
        "Uploads this clip and note. Keep working; find your report in the tray.";
    static constexpr const char* cloudDescription =
        "Uploads this clip and note, then saves the report on this computer. You can keep working.";
    static constexpr const char* localDescription = "Creates a report on this computer while you keep working.";
    static constexpr const char* tooLongHint = "Keep your note under 2,000 characters.";
    static constexpr const char* createKeys = "Return to create · Ctrl+Return to create and open";
    static constexpr const char* checkConnectionKeys = "Return to check connection";
    static constexpr const char* signInKeys = "Return to sign in";
    static constexpr const char* newLineKeys = "Shift-Return for a new line";
    static constexpr const char* tabToTrim = " · Tab to trim";
    static constexpr const char* pauseTitle = "Pause";
    static constexpr const char* playSelectionTitle = "Play selection";
    static constexpr const char* creatingReport = "Creating your report…";
    static constexpr const char* revisableMessage =
        "Your clip has not been submitted. You can shorten it or change your note before trying again.";
    static constexpr const char* retryMessage = "Your clip is ready to retry. The original is still saved on this computer.";
    static constexpr const char* signInPrompt = "Sign in to create your report. Your clip stays here until you submit.";
    static constexpr const char* createTitle = "Create report";
    static constexpr const char* reconnectTitle = "Reconnect & continue";
    static constexpr const char* checkConnectionTitle = "Check connection";
    static constexpr const char* signInTitle = "Sign in & continue";
    static constexpr const char* openReportTitle = "Open report ↗";
    static constexpr const char* createHelp =
        "Create report and keep working (Return). Create and open the report with Ctrl+Return.";
    static constexpr const char* checkConnectionHelp = "Check connection (Return). Your clip stays on this computer.";
    static constexpr const char* signInHelp = "Sign in (Return). Your clip stays on this computer.";
};

} // namespace zelvor
