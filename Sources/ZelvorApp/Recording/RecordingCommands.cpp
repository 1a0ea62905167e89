/*
 * Takes a clip request from acceptance to its outcome and settles the order of start and pause
 * requests. capture() checks readiness, fixes the request's values and spawns runCapture(), which
 * waits for the recorder and hands over to saved() or failed(). `capturing` spans that whole path
 * and keeps a second request and clear() out. The coroutines hold a weak lifetime token instead of
 * `this` and look the state up again before using it after a wait. start() and pause() share
 * recorderStartID, by which an overtaken attempt knows it is stale.
 */
#include "ZelvorApp/Recording/RecordingCommands.hpp"

#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Base/FailureText.hpp"

#include <exception>
#include <utility>

namespace zelvor {

namespace {

// The window callbacks may be unset, and invoking an empty std::function throws.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

} // namespace

bool RecordingCommands::recorderReady() const {
    const CaptureController& recorder = state_.recorder();
    // A pending start counts as not ready even if the recorder already reports recording. With 0.9
    // seconds buffered this is false, with 1.0 it is true.
    return !startRequested.value() && !recorder.isStarting() && recorder.isRecording().value() &&
           recorder.bufferedSeconds().value() >= 1.0;
}

// --- saving a clip ---

void RecordingCommands::capture(bool writeReport) {
    // Dropped without a beep or message, unlike the refusal below.
    if (capturing.value()) return;
    AppState& state = state_;
    RewindPractice& practice = state.rewindPractice();
    if (!recorderReady()) {
        state.reliability().record(NativeReliabilityEvent::captureNotReady);
        if (practice.phase().value() != RewindPractice::Phase::inactive)
            call(state.openRewindPractice);
        else
            state.showWindow();
        state.desktop().sound.beep();
        return;
    }

    // A test clip saved earlier ends the guide; this request is an ordinary one.
    if (practice.phase().value() == RewindPractice::Phase::saved) {
        practice.dismiss(true);
        call(state.closeRewindPractice);
    }

    // These values are read now, not in the task, so a changed lookback or hosted session cannot
    // alter a clip already asked for. `started` lets the recorded duration cover the whole save.
    Request request;
    request.practiceRequest = practice.beginCapture();
    request.writeReport = writeReport;
    request.started = state.main().now();
    request.revision = state.hosted().hostedSessionRevision;
    request.seconds = state.lookback().value();

    // A practice clip gets no review, even when a report was asked for; its outcome goes to the
    // guide.
    if (writeReport && !request.practiceRequest) {
        ReviewCoordination& reviews = state.review();
        // An idle open review keeps its draft and makes way; a submitting
        // one, or one whose draft cannot be saved, stays.
        // A review whose clip is gone makes way too, with nothing to keep.
        if (const std::shared_ptr<CaptureReview> open = reviews.captureReview.value(); open && !open->submitting()) {
            const ReviewCoordination::DraftKept kept = reviews.keepDraft(*open);
            if (kept != ReviewCoordination::DraftKept::refused)
                reviews.finishCaptureReview(*open, kept == ReviewCoordination::DraftKept::saved);
        }
        // Still set when the open review was submitting or its draft was refused. The request then
        // carries no review, and saved() takes one of its paths without a panel.
        if (!reviews.captureReview.value()) {
            request.review = state.makeReview();
            reviews.captureReview = request.review;
        }
    }

    // Set before the spawn, so a second call is turned away even if the task has not run yet.
    capturing = true;
    state.error = std::nullopt;
    state.message = "";
    spawn(state.main(), [lifetime = state.lifetime(), request = std::move(request)] { return runCapture(lifetime, request); });
}

Task<> RecordingCommands::runCapture(std::weak_ptr<AppState*> lifetime, Request request) {
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    // Shows the panel as soon as the frames are taken, while the movie is written.
    auto onSnapshotReady = [lifetime, weakReview = std::weak_ptr<CaptureReview>(request.review)] {
        // The review is held weakly, so this callback does not keep a closed one alive. A request
        // without a review locks to null and opens nothing.
        AppState* current = AppState::alive(lifetime);
        const std::shared_ptr<CaptureReview> review = weakReview.lock();
        if (current && review && current->review().isCurrent(*review)) call(current->openCaptureReview);
    };

    std::optional<CaptureBundle> bundle;
    std::exception_ptr error;
    try {
        auto saving = state->recorder().capture(request.seconds, state->captureRoot(), onSnapshotReady);
        bundle = co_await saving;
    } catch (...) {
        // Kept instead of handled here, so that success and failure both pass the lifetime check
        // below.
        error = std::current_exception();
    }
    // The state may have gone during the wait, which would leave the earlier pointer dangling.
    state = AppState::alive(lifetime);
    if (!state) co_return;

    if (!bundle) {
        state->recording().failed(request, failureDescription(error, "The clip could not be saved."));
        co_return;
    }
    state->services().recordReliability(NativeReliabilityEvent::captureSaved, request.started, request.revision);
    // The reload comes before saved(), because savedClip() looks for the new clip in the inventory
    // first.
    auto reload = state->services().reloadCaptures(false);
    co_await reload.settled();
    state = AppState::alive(lifetime);
    if (!state) co_return;
    state->recording().saved(request, *bundle);
}

SavedCapture RecordingCommands::savedClip(const CaptureBundle& bundle) const {
    // The fallback's date is the moment of this call, not a time taken from the bundle.
    if (const SavedCapture* listed = state_.inventory().find(bundle.id)) return *listed;
    SavedCapture clip;
    clip.directory = bundle.directoryURL;
    clip.date = state_.now();
    return clip;
}

void RecordingCommands::saved(const Request& request, const CaptureBundle& bundle) {
    AppState& state = state_;
    // Cleared before the branches, so each return below leaves the next request free to start, and
    // windows opened from here see the save as finished.
    capturing = false;

    if (request.practiceRequest) {
        // The request's identity lets the guide turn down a clip it no longer waits for. The clip
        // is kept all the same, and only a message tells of it.
        if (state.rewindPractice().didSave(savedClip(bundle), *request.practiceRequest)) {
            call(state.openRewindPractice);
        } else {
            state.message = savedForPracticeMessage;
            if (state.hostedConfiguration()) state.services().acknowledgeHostedCapture();
        }
        return;
    }

    if (const std::shared_ptr<CaptureReview>& review = request.review) {
        // Also a clip the reload did not list reaches its review: from the
        // saved directory itself, so the panel never stays on "Saving".
        const SavedCapture clip = savedClip(bundle);
        if (state.review().isCurrent(*review)) {
            review->load(clip, false);
            return;
        }
        // Closed or replaced meanwhile: the note typed so far becomes the clip's draft.
        review->setCapture(clip);
        // A draft that cannot be written only sets the error; the clip itself is already saved.
        try {
            review->saveDraft();
            state.services().cacheReviewDraft(*review);
        } catch (const std::exception& failure) {
            state.error = std::string(contextFailurePrefix) + failure.what();
        }
        return;
    }

    if (!state.hostedConfiguration()) {
        const bool editorBusy = state.editing().generating.value() || state.sharing().sharing.value() ||
                                state.sharing().exportingVideo.value();
        // The busy test comes first and short-circuits, so select() does not run while the editor
        // is generating, sharing or exporting. A busy editor and a failed selection both defer the
        // clip.
        if (editorBusy || !state.services().select(bundle.id)) {
            deferredCaptureID = bundle.id;
            state.message = request.writeReport ? deferredWithReportMessage : deferredVideoMessage;
        } else {
            state.message = videoSavedMessage;
        }
        state.showWindow();
        return;
    }

    state.services().select(bundle.id);
    state.message = clipSavedMessage;
    // A report request arrives here without a review only because another one stayed open in
    // capture(). The notice goes to whichever review is open now, if there is one.
    if (request.writeReport) {
        if (const auto& open = state.review().captureReview.value()) open->setNotice(std::string(anotherClipNotice));
    }
    state.services().acknowledgeHostedCapture();
}

void RecordingCommands::failed(const Request& request, const std::string& description) {
    AppState& state = state_;
    state.services().recordReliability(NativeReliabilityEvent::captureFailed, request.started, request.revision);
    // Cleared before the branches, as in saved(), so the user can try again from the window that
    // opens.
    capturing = false;
    if (request.practiceRequest) {
        if (state.rewindPractice().didFail(description, *request.practiceRequest))
            call(state.openRewindPractice);
        else
            state.error = practiceFailurePrefix + description;
    } else if (request.review && state.review().isCurrent(*request.review)) {
        // The panel may already be open and loading, since the snapshot callback can run before
        // the movie fails. Loading ends first, then the error is shown.
        request.review->setLoading(false);
        request.review->setError(description);
        call(state.openCaptureReview);
    } else {
        state.error = description;
        state.showWindow();
    }
    state.desktop().sound.beep();
}

// --- recording ---

void RecordingCommands::start() {
    if (startRequested.value()) return;
    AppState& state = state_;
    if (state.recorder().isStarting() || state.recorder().isRecording().value()) return;
    // The intent is stored before the attempt and stays true if the attempt fails.
    state.defaults().set(recordingEnabledKey, true);
    state.message = "";
    startRequested = true;
    // The new identity must be set before the spawn, because the task captures it to recognise
    // itself later.
    recorderStartID = Uuid::random();
    recorderStartTask = spawn(state.main(), [lifetime = state.lifetime(), id = recorderStartID]() -> Task<> {
        AppState* current = AppState::alive(lifetime);
        // An attempt cancelled before its first step ends here without reaching the recorder.
        if (!current || isCancelled()) co_return;
        try {
            auto starting = current->recorder().start();
            co_await starting;
        } catch (...) {
            // The recorder publishes its own failure phase and status.
        }
        current = AppState::alive(lifetime);
        // Only the latest request may reset the shared fields. If this attempt holds A and a pause
        // has since set B, it leaves them alone, so it cannot clear the flag of a newer start.
        if (!current || current->recording().recorderStartID != id) co_return;
        current->recording().startRequested = false;
        current->recording().recorderStartTask = Task<>();
    });
}

void RecordingCommands::cancelPendingRecorderStart() {
    // The new identity makes the old attempt stale even if it runs on despite the cancel.
    recorderStartID = Uuid::random();
    recorderStartTask.cancel();
    recorderStartTask = Task<>();
    startRequested = false;
}

void RecordingCommands::pause() {
    // Must come before the spawn below: it sets the identity that the pause task captures. A
    // start() made before that task runs replaces the identity, and the pause is dropped.
    cancelPendingRecorderStart();
    AppState& state = state_;
    state.defaults().set(recordingEnabledKey, false);
    spawn(state.main(), [lifetime = state.lifetime(), id = recorderStartID]() -> Task<> {
        AppState* current = AppState::alive(lifetime);
        // A newer start supersedes this pause.
        if (!current || current->recording().recorderStartID != id) co_return;
        auto pausing = current->recorder().pause();
        co_await pausing.settled();
    });
    state.message = "";
}

void RecordingCommands::clear() {
    // Ignored while a clip is being saved, so the buffer is not emptied under it.
    if (capturing.value()) return;
    state_.recorder().clear();
    state_.message = clearedMessage;
}

} // namespace zelvor
