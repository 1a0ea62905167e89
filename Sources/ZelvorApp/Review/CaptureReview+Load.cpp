/*
 * Loads one saved clip into the review model: measures it, restores earlier work, creates the
 * player and fetches the first still. load() resets the draft flags and spawns runLoad(), which
 * sends file and media work to other executors and awaits it. runLoad() gives up its hold on the
 * model while it waits, so it must lock it again before it writes. Drafts are held back while a
 * restoration is pending, through flags shared with scheduleDraftSave(), which the setters used
 * here also call.
 */
#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorApp/Review/ReviewRestoration.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <cmath>

namespace zelvor {

namespace {

constexpr const char* kPreviewFailure = "Could not preview the saved video: ";

} // namespace

void CaptureReview::load(SavedCapture capture, bool restoreDraft) {
    capture_ = capture;
    loadTask_.cancel();
    draftSaveTask_.cancel();
    disposed_ = false;
    savedDraft_.reset();
    draftSaveError_ = std::nullopt;
    draftRestorationRequired_ = restoreDraft;
    draftRestorationComplete_ = !restoreDraft;
    restoringDraft_ = restoreDraft;
    // With restoreDraft this just clears draftSaving_, because restoringDraft_ holds saves back.
    // Without it, the current note and trim may be scheduled for a first save.
    scheduleDraftSave();
    // Renewed before the spawn, so the task carries its own copy. A cancelled older load that is
    // still unwinding then finds a different id.
    loadID_ = Uuid::random().string();
    loadTask_ = spawn(options_.main, [weak = weak_from_this(), loadID = loadID_, capture = std::move(capture),
                                      restoreDraft]() { return runLoad(weak, loadID, capture, restoreDraft); });
}

// Takes a prepared selection first, then a draft, then the older note; null changes nothing. Call
// it after duration_ and the full-length end are set, since the draft is checked against the one
// and falls back on the other. On a 10 s clip, a draft from 2 to 12 restores its note but leaves
// the trim as it was.
void CaptureReview::applyRestoration(const ReviewRestoration* restoration) {
    if (!restoration) return;
    if (const auto& selection = restoration->selection) {
        setStart(selection->startSeconds);
        setEnd(selection->endSeconds);
        setContext(selection->context);
        prepared_ = true;
        canRevisePrepared_ = selection->canRevisePrepared;
    } else if (const auto& draft = restoration->draft) {
        setContext(draft->context);
        // Only an interval that still fits the clip is restored.
        if (std::isfinite(draft->start) && std::isfinite(draft->end) && draft->start >= 0 &&
            draft->end <= duration_ && draft->end - draft->start >= minimumInterval) {
            setStart(draft->start);
            setEnd(draft->end);
        }
    } else {
        setContext(restoration->legacyContext);
    }
}

Task<> CaptureReview::runLoad(std::weak_ptr<CaptureReview> weak, std::string loadID, SavedCapture capture,
                              bool restoreDraft) {
    const std::filesystem::path clip = capture.clip();
    std::optional<std::string> failure;
    try {
        auto self = weak.lock();
        if (!self) co_return;
        const ExecutorRef fileWork = self->options_.fileWork;
        const ExecutorRef media = self->options_.media;
        auto clipDuration = self->options_.clipDuration;
        // Let go before the await, so a slow duration read does not keep an abandoned model alive.
        self.reset();

        // Tasks go into locals before they are awaited: GCC 12 destroys the
        // temporaries of an awaited expression twice.
        const Task<double> durationWork =
            BackgroundFileWork::run(media, [clipDuration, clip] { return clipDuration(clip); });
        const double duration = co_await durationWork;
        if (!std::isfinite(duration) || duration < minimumDuration) throw HostedServiceError(HostedServiceError::Kind::invalidCapture);
        if (!isCancelled()) {
            std::optional<ReviewRestoration> restoration;
            if (restoreDraft) {
                const Task<ReviewRestoration> read = BackgroundFileWork::run(
                    fileWork, [directory = capture.directory] { return ReviewRestoration::read(directory); });
                restoration = co_await read;
            }
            self = weak.lock();
            if (self && !isCancelled()) {
                self->duration_ = duration;
                self->setEnd(duration);
                self->applyRestoration(restoration ? &*restoration : nullptr);
                // What was just restored counts as saved, so the scheduleDraftSave() at the end of
                // the load finds nothing to write.
                if (restoreDraft) self->savedDraft_ = self->currentDraft();
                self->draftRestorationComplete_ = true;
                // A 10 s clip restored from 2 to 10 opens with trimming on; from 0 to 10 it stays
                // off.
                self->trimming_ = self->start_ > 0 || self->end_ < self->duration_;

                self->player_ = self->options_.makePlayer(clip);
                self->playbackPosition_ = self->start_.value();
                self->observePlayback();

                const double start = self->start_;
                self.reset();
                Task<std::vector<RgbaImage>> still =
                    FrameExtractor::imagesTask(media, clip, {start}, thumbnailSize);
                // The extraction is a task of its own, so cancelling the load reaches it only
                // while this link lives.
                const auto link = cancelWithCurrentTask(still);
                const std::vector<RgbaImage> images = co_await still;
                self = weak.lock();
                if (self && !isCancelled()) {
                    if (!images.empty()) self->thumbnail_ = images.front();
                    self->loading_ = false;
                    self->progress_ = std::string();
                }
            }
        }
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        if (!isCancelled()) failure = error.what();
    }
    auto self = weak.lock();
    if (!self) co_return;
    // A still that fails also ends here, but by then the player exists and the restoration is
    // complete, so drafts can be saved despite the error. A failure before the restoration leaves
    // it pending, and saveDraft() keeps holding back.
    if (failure) {
        self->loading_ = false;
        self->error_ = std::string(kPreviewFailure) + *failure;
    }
    // A superseded load gets this far too; without the id check it would clear the restoringDraft_
    // that the newer load has set.
    if (self->loadID_ == loadID) {
        self->restoringDraft_ = false;
        self->scheduleDraftSave();
    }
}

} // namespace zelvor
