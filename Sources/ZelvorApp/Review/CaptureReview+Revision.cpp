/*
 * Handles a clip whose selection is already prepared or whose report is already sent, and shuts
 * the model down. The folder is checked and changed on the fileWork executor, and the outcome is
 * applied on the main executor. submitting_ is the shared lock: while it is set, editing,
 * submitting and new draft saves are refused. dispose() cancels the model's tasks and detaches the
 * player, and a later load() can take the model into use again.
 */
#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

namespace zelvor {

// Without a capture the answer is no at once. Otherwise the folder must hold a prepared selection
// and still allow editing it. A cancelled check leaves canRevisePrepared_ as it was.
void CaptureReview::refreshPreparedRevisionState() {
    revisionCheckTask_.cancel();
    if (!capture_.value()) {
        canRevisePrepared_ = false;
        return;
    }
    revisionCheckTask_ = spawn(options_.main, [weak = weak_from_this(), capture = *capture_.value(),
                                               fileWork = options_.fileWork]() -> Task<> {
        bool allowed = false;
        try {
            const Task<bool> check = BackgroundFileWork::run(fileWork, [directory = capture.directory] {
                const auto selection = CaptureReviewPreparation::preparedSelection(directory);
                return selection && CaptureReviewPreparation::editingAllowed(directory, *selection);
            });
            allowed = co_await check;
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception&) {
            allowed = false; // a failed check allows nothing, silently
        }
        if (isCancelled()) co_return;
        auto self = weak.lock();
        // setCapture() can swap the clip without cancelling this check, so the id decides whether
        // the answer still belongs to the clip shown.
        if (!self || !self->capture_.value() || self->capture_.value()->id() != capture.id()) co_return;
        self->canRevisePrepared_ = allowed;
    });
}

void CaptureReview::editPreparedSelection() {
    if (!capture_.value() || submitting_) return;
    // Set before the spawn, so a second call returns at the guard while the discard is under way.
    submitting_ = true;
    progress_ = std::string("Opening your saved clip…");
    // The discard holds the model until it ends, and applies its result without a clip check.
    editSelectionTask_ = spawn(options_.main, [self = shared_from_this(), capture = *capture_.value()]() -> Task<> {
        std::optional<std::string> failure;
        bool cancelled = false;
        try {
            const Task<> discard = BackgroundFileWork::run(self->options_.fileWork, [directory = capture.directory] {
                CaptureReviewPreparation::discardUnsubmittedSelection(directory);
            });
            co_await discard;
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Catches a cancel that came after the discard had finished. The panel's prepared state
        // and error then stay unchanged, and just the busy state below is lifted.
        if (!cancelled && isCancelled()) cancelled = true;
        if (!cancelled) {
            if (failure) {
                self->error_ = failure;
                // Asks the folder again, since the failed discard leaves open whether the
                // selection can still be revised.
                self->refreshPreparedRevisionState();
            } else {
                // Together with submitting_ turning false below, this lets canEditDraft() and
                // scheduleDraftSave() accept changes again.
                self->prepared_ = false;
                self->canRevisePrepared_ = false;
                self->error_ = std::nullopt;
                self->notice_ = std::string("Adjust your clip or note, then create your report.");
            }
        }
        self->submitting_ = false;
        self->progress_ = std::string();
        self->editSelectionTask_ = {};
    });
}

// Returns false and changes nothing unless the progress was reopened. Once the address is stored,
// canSubmit() and canEditDraft() both refuse.
bool CaptureReview::retainSubmittedProgress(std::string reportURL) {
    if (!progressWasReopened_) return false;
    submittedReportURL_ = std::move(reportURL);
    submitting_ = false;
    progress_ = std::string();
    return true;
}

// Does nothing without a stored address. The coroutine uses the model after the await without
// holding it, so the caller must keep a reference until it ends.
Task<> CaptureReview::openSubmittedReport(std::function<Task<>(std::string)> opener) {
    const auto url = submittedReportURL_.value();
    if (!url) co_return;
    error_ = std::nullopt;
    std::optional<std::string> failure;
    try {
        const Task<> opening = opener(*url);
        co_await opening;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) error_ = failure;
}

// A change still waiting for its delayed save is dropped, not written; an owner who wants it kept
// calls saveDraft() first.
void CaptureReview::dispose() {
    loadTask_.cancel();
    thumbnailTask_.cancel();
    filmstripTask_.cancel();
    revisionCheckTask_.cancel();
    editSelectionTask_.cancel();
    draftSaveTask_.cancel();
    draftSaveTask_ = {};
    draftSaving_ = false;
    disposed_ = true;
    if (const auto& player = player_.value()) {
        player->pause();
        // player() hands out shared ownership, so the player may outlive this model; its callbacks
        // are removed before player_ lets go.
        player->setTimeObserver({});
        player->setEndObserver({});
        player->setFailureObserver({});
    }
    playing_ = false;
    observingPlayback_ = false;
    player_ = nullptr;
    previewing_ = false;
    filmstrip_ = std::vector<RgbaImage>();
}

} // namespace zelvor
