/*
 * Moves a clip's note and report text between disk and the editor's published values. The saved
 * copies, savedIntent and savedMarkdown, decide what is unsaved: saveReport() writes a text only
 * when it differs from its copy, and loading sets both alike. Commands that change the selection
 * call saveReport() first and stop if it fails, so edits are not replaced before they are written.
 * Save failures go to saveError, failures to open or switch go to the state's error.
 */
#include "ZelvorApp/Editing/ReportEditing.hpp"

#include "ZelvorApp/Review/ReviewDraft.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorReports/ReportStore.hpp"
#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

namespace {

ReportEditing::MakePlayer playerOnItsOwnThread(const AppState& state) {
    // Captures the main executor's reference, not the state, so the stored function does not
    // depend on `state` itself.
    return [main = state.main().ref()](const std::filesystem::path& clip) {
        ClipPlayer::Options options;
        options.main = main;
        return std::make_shared<ClipPlayer>(clip, std::move(options));
    };
}

} // namespace

ReportEditing::ReportEditing(AppState& state, Options options) : state_(state), options_(std::move(options)) {
    if (!options_.makePlayer) options_.makePlayer = playerOnItsOwnThread(state_);
}

// Cancels a waiting autosave without writing it; putting the last edits on disk is saveReport()'s
// work.
ReportEditing::~ReportEditing() { autosaveTimer_.cancel(); }

std::string ReportEditing::readIntent(const SavedCapture& capture) const {
    // A regular file of bounded size only: a link, a FIFO or a huge file
    // reads as no note rather than blocking or flooding the editor.
    auto note = readReviewFile(capture.directory / ReviewDraft::contextFileName);
    // A note that is not valid UTF-8 reads as empty. select() then sets savedIntent to the same
    // empty text, so the file is left alone until the note is edited.
    return note && isValidUtf8(*note) ? std::move(*note) : std::string();
}

// Assigning markdown and intent restarts the autosave wait, but the saved copies are emptied in
// the same pass, so the timer finds no difference to write unless something is edited afterwards.
void ReportEditing::resetEditor(const std::string& captureID) {
    selectedID = captureID;
    markdown = "";
    originalMarkdown = "";
    state_.error = std::nullopt;
    intent = "";
    if (state_.recording().deferredCaptureID.value() == captureID) state_.recording().deferredCaptureID = std::nullopt;
    savedIntent.clear();
    savedMarkdown.clear();
    reportEntries = std::vector<ReportEntry>{};
    selectedReportID = std::nullopt;
    showingOriginal = false;
    saveError = std::nullopt;
    state_.message = "";
}

ReportStore ReportEditing::openStore(const std::filesystem::path& captureDirectory) {
    ReportStoreOptions options;
    options.maximumReadBytes = maximumReportBytes;
    return ReportStore(captureDirectory, std::move(options));
}

bool ReportEditing::select(const std::string& captureID) {
    // Saving must come before resetEditor(), while the old clip is still selected and its text
    // still in the editor.
    if (state_.busy() || !saveReport()) return false;
    const SavedCapture* listed = state_.inventory().find(captureID);
    if (!listed) {
        state_.error = std::string(captureUnavailableError);
        return false;
    }
    // A copy, so the steps below do not depend on a pointer into the inventory's list.
    const SavedCapture capture = *listed;
    if (player.value()) player.value()->pause();
    state_.defaults().set(AppState::selectedCaptureIDKey, captureID);
    resetEditor(captureID);
    // With a hosted configuration the editor has no player, so users of `player` must expect null.
    player = state_.hostedConfiguration() ? nullptr : options_.makePlayer(capture.clip());
    intent = readIntent(capture);
    savedIntent = intent.value();

    try {
        const ReportStore store = openStore(capture.directory);
        reportEntries = store.list();
        std::optional<std::string> shown = store.selectedID();
        if (!shown) {
            if (reportEntries.value().empty()) return true;
            // With no stored selection the first listed report is shown; with no reports at all
            // the editor stays empty and the clip still counts as selected.
            shown = reportEntries.value().front().id;
        }
        apply(store.select(*shown));
    } catch (const std::exception& failure) {
        state_.error = openReportFailurePrefix + std::string(failure.what());
    }
    return true;
}

bool ReportEditing::saveReport() {
    const std::optional<SavedCapture> capture = state_.selected();
    if (!capture) return true;
    bool noteChanged = false;
    try {
        // The note is written first and its copy updated at once. If the report then fails to
        // save, the next attempt writes just the report.
        if (intent.value() != savedIntent) {
            writeFileAtomically(capture->directory / ReviewDraft::contextFileName, intent.value());
            savedIntent = intent.value();
            noteChanged = true;
        }
        if (markdown.value() != savedMarkdown) {
            const ReportStore store = openStore(capture->directory);
            // A shown report is saved even when its text was emptied, whereas empty text with no
            // report shown creates nothing.
            if (const auto shown = selectedReportID.value()) {
                store.save(*shown, markdown.value());
                savedMarkdown = markdown.value();
            } else if (!markdown.value().empty()) {
                // Text typed with no report shown becomes a manual report.
                apply(store.createManual(markdown.value()));
                reportEntries = store.list();
                saveError = std::nullopt;
                state_.services().refreshCaptures();
                return true;
            }
        }
    } catch (const std::exception& failure) {
        // What was written before the failure stays written.
        saveError = saveFailurePrefix + std::string(failure.what());
        return false;
    }
    saveError = std::nullopt;
    if (noteChanged) state_.services().refreshCaptures(); // the inventory names clips by their note
    return true;
}

// Sets the text and its saved copy to the same value, so a freshly shown document does not count
// as edited.
void ReportEditing::apply(const ReportDocument& document) {
    selectedReportID = document.entry.id;
    markdown = document.text;
    originalMarkdown = document.originalText;
    savedMarkdown = document.text;
    showingOriginal = false;
    saveError = std::nullopt;
}

bool ReportEditing::selectReport(const std::string& reportID) {
    const std::optional<SavedCapture> capture = state_.selected();
    if (state_.busy() || !capture || !saveReport()) return false;
    try {
        // If opening or selecting throws, apply() has not run and the previous report stays in the
        // editor.
        apply(openStore(capture->directory).select(reportID));
    } catch (const std::exception& failure) {
        state_.error = switchFailurePrefix + std::string(failure.what());
        return false;
    }
    state_.error = std::nullopt;
    state_.message = "";
    return true;
}

void ReportEditing::editContext() {
    if (state_.busy() || !state_.selected()) return;
    const Alert question{contextQuestion, contextExplanation, {"Save", "Cancel"}, Alert::TextField{intent.value()}};
    const AlertAnswer answer = state_.desktop().alerts.present(question);
    // Button 0 is "Save", the first in the list above; any other answer leaves the note as it was.
    if (answer.button != 0) return;
    intent = answer.text;
    saveReport(); // a failure shows in saveError
}

} // namespace zelvor
