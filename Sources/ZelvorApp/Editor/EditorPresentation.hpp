#pragma once
#include "ZelvorApp/Captures/ClipDateFormat.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvor {

class AppState;

// What the editor's main window shows for the state and the view's one switch
// of its own (whether the report is being edited): the toolbar, the More
// menu, the report header, which content block is shown with its texts, the
// capture button and the two shortcuts. Every enabled state mirrors the guard
// of the state's command behind it. A value computed afresh on every change.
struct EditorPresentation {
    // A control's title and whether it is there and may be used.
    struct Command {
        std::string title;
        bool present = true;
        bool enabled = true;
        friend bool operator==(const Command&, const Command&) = default;
    };
    struct Draft {
        std::string id;
        std::string label;
        friend bool operator==(const Draft&, const Draft&) = default;
    };
    enum class Content { empty, progress, editor, preview, noReport };

    // --- toolbar ---
    Command history;
    bool showsMoreMenu = false;
    Command capture;

    // --- More menu, in its order ---
    Command writeAgain;
    Command addContext;
    Command earlierDrafts;
    std::vector<Draft> drafts;
    Command sourceToggle;
    Command exportReport;
    Command saveVideo;
    Command showVideo;
    Command discard;

    // --- report header ---
    std::string date;
    bool showsSourceDraft = false;
    Command showInFiles;
    // Edit, Share and, while editing, the save status.
    bool showsEditGroup = false;
    std::optional<std::string> saveStatus;
    bool saveStatusIsError = false;
    Command edit;
    Command share;

    // --- the content block ---
    Content content = Content::empty;
    std::string progressHeadline;
    Command cancel;
    std::string progressExplanation;
    std::string progressDetails;
    // The text the preview renders.
    std::string previewMarkdown;
    // The no-report block's "Write report", and why it cannot run in a build without a report engine.
    Command writeReport;
    std::optional<std::string> writeReportUnavailable;

    // --- keyboard shortcuts ---
    bool saveShortcutEnabled = false;
    bool exportShortcutEnabled = false;

    static EditorPresentation of(const AppState& state, bool editing, const ClipDateFormat& dates);

    // The History sheet: one row per clip, newest first.
    struct HistoryRow {
        std::string captureID;
        std::string name;
        std::string date;
        // The clip the editor shows.
        bool selected = false;
        friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
    };
    static std::vector<HistoryRow> historyRows(const AppState& state, const ClipDateFormat& dates);
    // The sheet's error line: the save failure, else the state's error.
    static std::optional<std::string> historyError(const AppState& state);

    // The capture button's title for a clip length.
    static std::string captureTitle(bool capturing, double lookback);

    static constexpr const char* kTitle = "Zelvornic";
    static constexpr const char* kHistory = "History";
    static constexpr const char* kWriteAgain = "Write again";
    static constexpr const char* kAddContext = "Add context…";
    static constexpr const char* kEarlierDrafts = "Earlier drafts";
    static constexpr const char* kViewSource = "View source draft";
    static constexpr const char* kViewEdited = "View edited report";
    static constexpr const char* kExport = "Save report and video…";
    static constexpr const char* kSaveVideo = "Save video…";
    static constexpr const char* kShowVideo = "Show video in Files";
    static constexpr const char* kDiscard = "Discard capture";
    static constexpr const char* kVideo = "Video";
    static constexpr const char* kShowInFiles = "Show in Files";
    static constexpr const char* kSourceDraft = "Source draft";
    static constexpr const char* kCouldNotSave = "Could not save";
    static constexpr const char* kSaving = "Saving…";
    static constexpr const char* kSaved = "Saved on this computer";
    static constexpr const char* kEdit = "Edit";
    static constexpr const char* kDone = "Done";
    static constexpr const char* kShare = "Share…";
    static constexpr const char* kPreparing = "Preparing…";
    static constexpr const char* kWriting = "Writing your report…";
    static constexpr const char* kStopping = "Stopping…";
    static constexpr const char* kCancel = "Cancel";
    static constexpr const char* kCloudExplanation = "Analyzing your video in the cloud.";
    static constexpr const char* kLocalExplanation = "Reading the recording on this computer.";
    static constexpr const char* kDetails = "Details";
    static constexpr const char* kRecordingSaved = "Your recording is saved";
    static constexpr const char* kWriteReport = "Write report";
    static constexpr const char* kEmptyTitle = "A replay for the unexpected.";
    static constexpr const char* kEmptyExplanation =
        "Keep Zelvornic running in the tray while you work.\nWhen something happens, save the last 30 or 60 seconds.";
    static constexpr const char* kSavingClip = "Saving clip…";
    static constexpr const char* kYourCaptures = "Your captures";
    static constexpr const char* kNoCaptures = "Your captured moments will appear here.";
    static constexpr const char* kUntitled = "Untitled capture";
    static constexpr const char* kEditorName = "Report Markdown";
};

} // namespace zelvor
