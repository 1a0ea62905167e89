/*
 * Maps the application state, and whether the report is being edited, to the titles, flags and
 * texts of the editor window. It reads the state without changing it. The part that holds without
 * a clip is filled first; the More menu, header and content follow only when a clip is selected.
 * The History sheet's rows and error line are computed separately.
 */
#include "ZelvorApp/Editor/EditorPresentation.hpp"

#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/State/AppState.hpp"

#include <cmath>

namespace zelvor {

namespace {

using Command = EditorPresentation::Command;
using Content = EditorPresentation::Content;

Command command(std::string title, bool enabled, bool present = true) { return Command{std::move(title), present, enabled}; }

void presentMoreMenu(EditorPresentation& view, const AppState& state) {
    const bool busy = state.busy();
    const ReportEditing& editing = state.editing();
    // Writing again needs a report engine in the build as well as an idle state; adding context
    // needs only the idle state.
    view.writeAgain = command(EditorPresentation::kWriteAgain, !busy && ReportAvailability::inBuild(state));
    view.addContext = command(EditorPresentation::kAddContext, !busy);
    const auto& entries = editing.reportEntries.value();
    // With no earlier drafts the entry is absent, not merely disabled.
    view.earlierDrafts = command(EditorPresentation::kEarlierDrafts, !busy, !entries.empty());
    for (const ReportEntry& entry : entries) view.drafts.push_back({entry.id, entry.label});
    // The title names the view the user would switch to, not the one shown now.
    view.sourceToggle = command(editing.showingOriginal.value() ? EditorPresentation::kViewEdited
                                                                : EditorPresentation::kViewSource,
                                !busy, state.canViewSource());
    view.exportReport = command(EditorPresentation::kExport, state.canShare());
    // Saving the video is held back only by a video export already under way, so it stays usable
    // while the state is busy.
    view.saveVideo = command(EditorPresentation::kSaveVideo, !state.sharing().exportingVideo.value());
    view.showVideo = command(EditorPresentation::kShowVideo, true);
    view.discard = command(EditorPresentation::kDiscard, !busy);
}

void presentHeader(EditorPresentation& view, const AppState& state, const SavedCapture& clip, bool editing,
                   const ClipDateFormat& dates) {
    const ReportEditing& editor = state.editing();
    const bool showingOriginal = editor.showingOriginal.value();
    view.date = dates.format(clip.date);
    view.showsSourceDraft = showingOriginal;
    view.showInFiles = command(EditorPresentation::kShowInFiles, true);
    // Editing shows the group even when no report is selected yet.
    view.showsEditGroup = editing || editor.selectedReportID.value().has_value();
    if (editing) {
        // A save failure is tested first, because "Saving…" or "Saved" would hide it. Outside
        // editing the status stays unset.
        if (editor.saveError.value()) {
            view.saveStatus = EditorPresentation::kCouldNotSave;
            view.saveStatusIsError = true;
        } else {
            view.saveStatus = state.hasUnsavedChanges() ? EditorPresentation::kSaving : EditorPresentation::kSaved;
        }
    }
    // The source draft cannot be edited, so the button is disabled while it is shown.
    view.edit = command(editing ? EditorPresentation::kDone : EditorPresentation::kEdit,
                        !state.busy() && !showingOriginal, view.showsEditGroup);
    view.share = command(state.sharing().sharing.value() ? EditorPresentation::kPreparing : EditorPresentation::kShare,
                         state.canShare(), view.showsEditGroup);
}

void presentContent(EditorPresentation& view, const AppState& state, bool editing) {
    const ReportEditing& editor = state.editing();
    // The order decides which block wins. A run in progress covers an open editor, and the editor
    // covers the preview, so with generating and editing both true the progress block is shown.
    if (editor.generating.value()) {
        view.content = Content::progress;
    } else if (editing) {
        view.content = Content::editor;
    } else if (editor.selectedReportID.value()) {
        view.content = Content::preview;
        // The preview follows the same switch that sets showsSourceDraft in the header, so the
        // label and the text agree.
        view.previewMarkdown = editor.showingOriginal.value() ? editor.originalMarkdown.value() : editor.markdown.value();
    } else {
        view.content = Content::noReport;
    }
    // The state refuses a run while busy; without an engine it could never run, and says why here.
    const bool makesReports = ReportAvailability::inBuild(state);
    view.writeReport = command(EditorPresentation::kWriteReport, makesReports);
    if (!makesReports) view.writeReportUnavailable = ReportAvailability::kWhy;
    const bool cancelling = editor.cancelling.value();
    // The progress texts are filled in whatever block is shown, so they carry meaning only when
    // content is progress. Once cancelling starts, the headline changes and Cancel is disabled,
    // which prevents a second request from this button.
    view.progressHeadline = cancelling ? EditorPresentation::kStopping : EditorPresentation::kWriting;
    view.cancel = command(EditorPresentation::kCancel, !cancelling);
    view.progressExplanation = editor.generationMode.value() == ProcessingMode::cloud
                                   ? EditorPresentation::kCloudExplanation
                                   : EditorPresentation::kLocalExplanation;
    view.progressDetails = editor.progress.value();
}

} // namespace

std::string EditorPresentation::captureTitle(bool capturing, double lookback) {
    if (capturing) return kSavingClip;
    // Rounds to the nearest whole second, halves upward for positive lengths: 29.6 gives "Save
    // last 30 seconds".
    return "Save last " + std::to_string(static_cast<long long>(std::llround(lookback))) + " seconds";
}

EditorPresentation EditorPresentation::of(const AppState& state, bool editing, const ClipDateFormat& dates) {
    EditorPresentation view;
    view.history = command(kHistory, !state.busy());
    view.capture = command(captureTitle(state.recording().capturing.value(), state.lookback().value()), state.canCapture());
    const std::optional<SavedCapture> clip = state.selected();
    view.showsMoreMenu = clip.has_value();
    // Does not depend on editing: a selected clip is enough unless a report is being generated.
    view.saveShortcutEnabled = clip.has_value() && !state.editing().generating.value();
    view.exportShortcutEnabled = state.canShare();
    // Without a clip the remaining commands keep their defaults, which are present and enabled
    // with an empty title. A view must therefore go by showsMoreMenu and content before it draws
    // them.
    if (!clip) {
        view.content = Content::empty;
        return view;
    }
    presentMoreMenu(view, state);
    presentHeader(view, state, *clip, editing, dates);
    presentContent(view, state, editing);
    return view;
}

std::vector<EditorPresentation::HistoryRow> EditorPresentation::historyRows(const AppState& state,
                                                                            const ClipDateFormat& dates) {
    std::vector<HistoryRow> rows;
    const auto& selectedID = state.editing().selectedID.value();
    // Rows keep the inventory's order; nothing is sorted here, so newest first depends on how the
    // captures are stored.
    for (const SavedCapture& clip : state.inventory().captures.value())
        rows.push_back({clip.id(), clip.name.empty() ? std::string(kUntitled) : clip.name, dates.format(clip.date),
                        selectedID == clip.id()});
    return rows;
}

// A failed save hides the state's own error until it is cleared. The recorder's error is not
// consulted here, unlike in the status footer.
std::optional<std::string> EditorPresentation::historyError(const AppState& state) {
    if (const auto& saveError = state.editing().saveError.value()) return saveError;
    return state.error.value();
}

} // namespace zelvor
