/*
 * Submits a clip as a hosted report in one task that uploads it, reacts to its creation on the
 * service and then follows it to the end. Starting checks the preconditions and registers the
 * task; client callbacks are brought to the main executor before they touch the workflow. A shared
 * feedback object links these steps, so a late event cannot give the caller a second outcome.
 * State changes are guarded by the session revision taken at the start. The rest covers retries
 * and the small helpers that replace the published per-clip tables.
 */
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"

#include "ZelvorApp/Hosted/HostedReportNote.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/State/StateServices.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/Submission/HostedSubmission.hpp"
#include "ZelvorPlatform/Base/FailureText.hpp"

#include <exception>
#include <utility>

namespace zelvor {

namespace {

constexpr std::string_view kSendFailure = "The report could not be sent.";

// Builds the error only for its sentence; nothing is thrown.
std::string messageOf(HostedServiceError::Kind kind) { return HostedServiceError(kind).what(); }

} // namespace

// What one accepted submission owes its caller: exactly one of the two
// callbacks, never the failure after the created outcome.
struct HostedWorkflow::SubmissionFeedback {
    std::function<void()> onCreated;
    std::function<void(const std::string&)> onFailure;
    bool completed = false;
    bool reportedFailure = false;
    // The submission's own task, to tell whether it is still the clip's one.
    Task<> task;

    // The flag is set before the call, so a callback that leads back here finds the outcome
    // already delivered.
    void deliverCreated() {
        if (completed) return;
        completed = true;
        if (onCreated) onCreated();
    }
    // Safe to call on any path: after a created outcome or an earlier failure it does nothing. If
    // creation was delivered and the following then breaks, the caller hears nothing more, though
    // the clip is still marked.
    void deliverFailure(const std::string& message) {
        if (completed || reportedFailure) return;
        reportedFailure = true;
        if (onFailure) onFailure(message);
    }
};

void HostedWorkflow::startHostedReport(const SavedCapture& capture, bool openInBrowser,
                                       std::function<void()> onCreated,
                                       std::function<void(const std::string&)> onFailure) {
    // Captures onFailure by reference, so it serves only the refusals above the point where
    // onFailure is moved into the feedback.
    const auto fail = [&](const std::string& message) {
        if (onFailure) onFailure(message);
    };
    if (!hostedClient()) return fail(messageOf(HostedServiceError::Kind::notConfigured));
    const std::string id = capture.id();
    // Refused before any table is touched, so the running task's progress text stays as it is.
    if (hostedTasks.contains(id)) return fail(std::string(alreadyPreparingText));
    if (!hostedSignedIn.value()) {
        setJob(id, signInToWriteText);
        return fail(messageOf(HostedServiceError::Kind::signInRequired));
    }
    hostedError = std::nullopt;
    // The reminder file stays until an upload succeeds.
    markFailure(id, false);
    const Uuid revision = hostedSessionRevision;
    auto feedback = std::make_shared<SubmissionFeedback>();
    feedback->onCreated = std::move(onCreated);
    feedback->onFailure = std::move(onFailure);
    // Read before the task is spawned: the submission carries the note as it was at the start,
    // whatever is edited later.
    std::string note = HostedReportNote::read(capture.directory);
    setJob(id, HostedSubmission::preparingProgress);
    // Must precede the upload's progress texts, because applyProgress drops a text whose clip is
    // not in this set.
    insertUpload(id, true);
    Task<> task = spawn(state_.main(), [lifetime = state_.lifetime(), capture, note = std::move(note), openInBrowser,
                                        revision, feedback] {
        return runSubmission(lifetime, capture, note, openInBrowser, revision, feedback);
    });
    // The same handle goes into the feedback and the table; applyProgress compares the two to
    // recognise the clip's current task.
    feedback->task = task;
    hostedTasks[id] = task;
    noteHostedTasksChanged();
}

// The outcome is collected in link, failure or cancelled and acted on after the upload, once the
// state has been looked up again. With no state or no client the upload is skipped and the caller
// gets submissionStoppedText.
Task<> HostedWorkflow::runSubmission(Lifetime lifetime, SavedCapture capture, std::string note, bool openInBrowser,
                                     Uuid revision, std::shared_ptr<SubmissionFeedback> feedback) {
    const std::string id = capture.id();
    AppState* state = AppState::alive(lifetime);
    HostedServiceClient* client = state ? state->hostedClient() : nullptr;
    const double startedAt = state ? state->main().now() : 0;
    std::optional<HostedCaptureLink> link;
    std::exception_ptr failure;
    bool cancelled = false;
    if (client) {
        const ExecutorRef main = state->main().ref();
        auto onCreated = [lifetime, main, capture, revision, openInBrowser, feedback](HostedCaptureLink created) {
            return hostedReportCreated(lifetime, main, capture, std::move(created), revision, openInBrowser, feedback);
        };
        // Texts arrive on the client's executor; each is applied on the main one.
        auto onProgress = [lifetime, main, id, revision, feedback](const std::string& text) {
            main.post([lifetime, id, revision, feedback, text] {
                applyProgress(lifetime, id, revision, *feedback, text);
            });
        };
        try {
            const SubmitCapture& submit = state->hosted().submitCapture;
            Task<HostedCaptureLink> submitting =
                submit ? submit(*client, capture.directory, note, std::move(onCreated), std::move(onProgress))
                       : client->submitCapture(capture.directory, note, std::move(onCreated), std::move(onProgress));
            link = co_await submitting;
            // A cancellation that arrives while the upload is finishing counts as cancelled, even
            // though a link was returned.
            checkCancellation();
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    state = AppState::alive(lifetime);
    if (state) {
        HostedWorkflow& workflow = state->hosted();
        // Cancelling is no failure of the clip: only the event is recorded, with no mark and no
        // reminder.
        if (cancelled) {
            workflow.recordUploadEvent(NativeReliabilityEvent::reportUploadCancelled, startedAt, revision);
        } else if (failure) {
            // A failure from an earlier session changes no state; its caller still gets the
            // closing sentence further down.
            if (workflow.isCurrent(revision)) {
                workflow.recordUploadEvent(NativeReliabilityEvent::reportUploadFailed, startedAt, revision);
                workflow.submissionFailed(capture, failure, Stage::upload);
                feedback->deliverFailure(failureDescription(failure, kSendFailure));
            }
        } else if (link && workflow.isCurrent(revision)) {
            // Ends the upload before following starts, so a progress text still queued on the main
            // executor cannot overwrite the job texts set by the polling loop.
            workflow.insertUpload(id, false);
            workflow.clearHostedFailure(capture);
            workflow.recordUploadEvent(NativeReliabilityEvent::reportUploadComplete, startedAt, revision);
            auto links = workflow.hostedLinks.value();
            links[id] = *link;
            workflow.hostedLinks = std::move(links);

            std::exception_ptr followingFailure;
            try {
                // Following runs inside the submission's task, so the clip keeps its hostedTasks
                // entry and no second watch can start meanwhile.
                Task<> following = pollHostedReport(lifetime, capture, *link);
                co_await following;
            } catch (const CancellationError&) {
            } catch (...) {
                followingFailure = std::current_exception();
            }
            state = AppState::alive(lifetime);
            if (state && followingFailure && state->hosted().isCurrent(revision)) {
                // The upload itself succeeded, so the reminder names Stage::status rather than
                // Stage::upload.
                state->hosted().submissionFailed(capture, followingFailure, Stage::status);
                feedback->deliverFailure(failureDescription(followingFailure, kSendFailure));
            }
        }
    }

    // Every way out: the caller hears of a submission that ended without an outcome.
    feedback->deliverFailure(std::string(submissionStoppedText));
    // The failure callback may have run caller code, so the state and revision are checked afresh
    // before the clip's entry is released.
    state = AppState::alive(lifetime);
    if (state && state->hosted().isCurrent(revision)) {
        state->hosted().hostedTasks.erase(id);
        state->hosted().noteHostedTasksChanged();
        state->hosted().insertUpload(id, false);
    }
}

// Called by the client once the report exists, while the upload may still be running. It records
// the link early, so the report can be opened before the submission ends.
Task<> HostedWorkflow::hostedReportCreated(Lifetime lifetime, ExecutorRef main, SavedCapture capture,
                                           HostedCaptureLink link, Uuid revision, bool openInBrowser,
                                           std::shared_ptr<SubmissionFeedback> feedback) {
    co_await main.hop();
    // Null once the state is gone, the task was cancelled or the session was renewed. It is asked
    // again after the browser step and after the callbacks, since either may change those
    // conditions.
    const auto current = [&]() -> HostedWorkflow* {
        AppState* state = AppState::alive(lifetime);
        if (!state || feedback->task.isCancelled() || !state->hosted().isCurrent(revision)) return nullptr;
        return &state->hosted();
    };
    HostedWorkflow* workflow = current();
    if (!workflow) co_return;
    const std::string id = capture.id();
    auto links = workflow->hostedLinks.value();
    links[id] = link;
    workflow->hostedLinks = std::move(links);
    workflow->setLatestHostedReportCaptureID(id);
    workflow->reportNotifications().expectReport(id);

    std::optional<std::string> browserFailure;
    if (openInBrowser) {
        try {
            workflow->state_.desktop().pages.openReportPage(link.reportURL);
        } catch (const std::exception& failure) {
            browserFailure = failure.what();
        }
        workflow = current();
        if (!workflow) co_return;
    }
    if (browserFailure) {
        // The report goes on uploading; the caller hears of the page alone.
        workflow->hostedError = *browserFailure;
        // This uses up the caller's one failure; if the upload fails later, the clip's job text
        // and mark show it, but the callback stays silent.
        feedback->deliverFailure(*browserFailure);
    } else {
        feedback->deliverCreated();
    }
    if ((workflow = current())) workflow->reportNotifications().requestPermissionIfNeeded();
}

// Runs some time after the text was sent, so session, task and upload are all checked at this
// moment rather than when the text was posted.
void HostedWorkflow::applyProgress(const Lifetime& lifetime, const std::string& captureID, const Uuid& revision,
                                   const SubmissionFeedback& feedback, const std::string& text) {
    AppState* state = AppState::alive(lifetime);
    if (!state) return;
    HostedWorkflow& workflow = state->hosted();
    if (!workflow.isCurrent(revision)) return;
    // A text that arrives after its upload ended, or after the clip moved on
    // to another task, would hide the final result.
    const auto task = workflow.hostedTasks.find(captureID);
    if (task == workflow.hostedTasks.end() || task->second != feedback.task) return;
    if (!workflow.hostedUploads.value().contains(captureID)) return;
    workflow.setJob(captureID, text);
}

// Shared by failed uploads and failed following; the stage tells the reminder which of the two it
// was.
void HostedWorkflow::submissionFailed(const SavedCapture& capture, const std::exception_ptr& error, Stage stage) {
    if (HostedServiceError::isKind(error, HostedServiceError::Kind::signInRequired)) setSignedIn(false);
    setJob(capture.id(), failureDescription(error, kSendFailure));
    recordHostedFailure(capture, stage);
}

void HostedWorkflow::recordUploadEvent(NativeReliabilityEvent event, double startedAt, const Uuid& revision) {
    state_.services().recordReliability(event, startedAt, revision);
}

void HostedWorkflow::retryHostedAttention(const SavedCapture& capture) {
    const std::string id = capture.id();
    if (hostedTasks.contains(id)) return;
    const auto& links = hostedLinks.value();
    const auto link = links.find(id);
    // Without a link nothing reached the service under this clip, so the user is taken to the
    // review instead of a direct upload.
    if (link == links.end()) {
        state_.reviewCapture(capture);
        return;
    }
    const std::string& status = link->second.status;
    // "ready" is followed too: the first response then sets the ready text and clears the failure
    // mark. Any other status, such as "failed", leads to a new submission.
    if (status == "queued" || status == "generating" || status == "ready") return watchHostedReport(capture, link->second);
    retryHostedReport(capture);
}

void HostedWorkflow::retryHostedReport(const SavedCapture& capture) {
    if (hostedTasks.contains(capture.id())) return;
    startHostedReport(capture, false);
}

void HostedWorkflow::acknowledgeHostedCapture() {
    // The older timer must go first. With calls at 0 s and 2 s, the flag falls at 5 s; a surviving
    // first timer would drop it at 3 s.
    hostedCaptureFeedbackTask.cancel();
    hostedCaptureAcknowledged = true;
    hostedCaptureFeedbackTask = spawn(state_.main(), [lifetime = state_.lifetime()]() -> Task<> {
        // A cancelled sleep throws: a newer acknowledgement owns the flag then.
        co_await sleepFor(3);
        if (AppState* state = AppState::alive(lifetime)) state->hosted().hostedCaptureAcknowledged = false;
    });
}

// Edits a copy and assigns it back whole, so a change to the table is published as one assignment.
void HostedWorkflow::setJob(const std::string& captureID, std::string_view text) {
    auto jobs = hostedJobs.value();
    jobs[captureID] = std::string(text);
    hostedJobs = std::move(jobs);
}

void HostedWorkflow::insertUpload(const std::string& captureID, bool running) {
    auto uploads = hostedUploads.value();
    // Returns without publishing when the set already agrees. After a successful upload, for
    // example, the second removal at the end of runSubmission erases 0 entries and stops here.
    if (running ? !uploads.insert(captureID).second : uploads.erase(captureID) == 0) return;
    hostedUploads = std::move(uploads);
}

void HostedWorkflow::markFailure(const std::string& captureID, bool failed) {
    auto failures = hostedFailures.value();
    // Same rule as insertUpload: marking a marked clip or clearing an unmarked one publishes
    // nothing.
    if (failed ? !failures.insert(captureID).second : failures.erase(captureID) == 0) return;
    hostedFailures = std::move(failures);
}

} // namespace zelvor
