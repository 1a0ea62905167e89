/*
 * Takes the selected clip out of the editor first and out of its folder second. The main executor
 * ends a review open on that clip and empties the editor; a spawned task then moves the directory
 * on the file worker, comes back, refreshes the capture list and sets either the error or the
 * message. The task looks the state up again through its lifetime after the wait.
 */
#include "ZelvorApp/Sharing/ReportSharing.hpp"

#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <exception>

namespace zelvor {

void ReportSharing::discard() {
    const std::optional<SavedCapture> capture = state_.selected();
    if (!capture || state_.busy()) return;
    // The review of this clip ends first: it would be left on a folder that is gone.
    ReviewCoordination& reviews = state_.review();
    if (const std::shared_ptr<CaptureReview> open = reviews.captureReview.value();
        open && open->capture().value() && open->capture().value()->id() == capture->id()) {
        // A review that is submitting blocks the whole discard. The return comes before anything
        // in the editor is cleared, so the clip stays selected.
        if (open->submitting().value()) {
            state_.error = std::string(kTrashWhileSubmitting);
            return;
        }
        reviews.finishCaptureReview(*open, false);
    }

    // The editor lets go of the clip at once, before the move has happened.
    ReportEditing& editing = state_.editing();
    if (const auto& player = editing.player.value()) player->pause();
    editing.player = nullptr;
    state_.defaults().remove(AppState::selectedCaptureIDKey);
    editing.selectedID = std::nullopt;
    editing.markdown = std::string();
    editing.originalMarkdown = std::string();
    editing.intent = std::string();
    editing.selectedReportID = std::nullopt;
    editing.reportEntries = std::vector<ReportEntry>();
    editing.showingOriginal = false;
    editing.saveError = std::nullopt;
    editing.savedIntent.clear();
    editing.savedMarkdown.clear();
    state_.error = std::nullopt;

    trashTask = spawn(state_.main(), [lifetime = state_.lifetime(), worker = state_.fileWork(),
                                      &trash = state_.desktop().trash, directory = capture->directory]() -> Task<> {
        std::optional<std::string> failure;
        try {
            auto moving = BackgroundFileWork::run(worker, [&trash, directory] { trash.moveToTrash(directory); });
            co_await moving;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        AppState* self = AppState::alive(lifetime);
        if (!self) co_return;
        // The list is read again after a failure too, because the editor has already dropped the
        // selection while the clip may still be on disk.
        self->services().refreshCaptures();
        if (failure)
            self->error = *failure;
        else
            self->message = kTrashed;
    });
}

} // namespace zelvor
