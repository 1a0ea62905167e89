/*
 * Follows reports on the hosted service until they end and keeps the failure reminders that
 * outlive a run. A watch puts one task per clip in hostedTasks; that task runs the polling loop,
 * which writes the link, title, job text and ready set as responses arrive, then removes its own
 * entry. The loop reports trouble by throwing, and its caller turns the exception into a failure
 * mark. Since the state can disappear during a suspension, it is looked up again through the
 * lifetime after one.
 */
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"

#include "ZelvorApp/Hosted/HostedReportPolling.hpp"
#include "ZelvorApp/Hosted/HostedStatusSchedule.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/Submission/HostedSubmission.hpp"

#include <exception>
#include <random>
#include <utility>

namespace zelvor {

namespace {

// The workflow of a state that is still there; a gone state ends the
// following like a cancellation, quietly.
HostedWorkflow& workflowOf(const std::weak_ptr<AppState*>& lifetime) {
    AppState* state = AppState::alive(lifetime);
    if (!state) throw CancellationError();
    return state->hosted();
}

double uniformJitter() {
    // One generator per thread, seeded on that thread's first call, so no lock is needed.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

} // namespace

// Returns normally on ready, failed or timeout, and throws on cancellation or a request error.
// Both runWatch and runSubmission await it and handle those exceptions themselves, so it never
// touches hostedTasks.
Task<> HostedWorkflow::pollHostedReport(Lifetime lifetime, SavedCapture capture, HostedCaptureLink link) {
    const std::string id = capture.id();
    HostedWorkflow* workflow = &workflowOf(lifetime);
    HostedServiceClient* client = workflow->hostedClient();
    if (!client) co_return;
    HostedStatusSchedule schedule(workflow->state_.main().now());
    while (schedule.allowsRequest(workflow->state_.main().now())) {
        checkCancellation();
        Task<HostedReportStatus> fetching = client->fetchReport(link.reportID);
        const HostedReportStatus status = co_await fetching;
        checkCancellation();
        workflow = &workflowOf(lifetime);

        // Only a response that altered the link is written to the clip's directory and published;
        // the same result also feeds the schedule's count of unchanged responses.
        const bool changed = link.apply(status);
        if (changed) {
            link.save(capture.directory);
            auto links = workflow->hostedLinks.value();
            links[id] = link;
            workflow->hostedLinks = std::move(links);
        }
        schedule.recordResponse(changed);
        // Checked apart from changed: a title already in the link passed in may still be missing
        // from the titles table although the response brought nothing new.
        if (link.title) {
            const auto& titles = workflow->hostedTitles.value();
            const auto known = titles.find(id);
            if (known == titles.end() || known->second != *link.title) {
                auto updated = titles;
                updated[id] = *link.title;
                workflow->hostedTitles = std::move(updated);
            }
        }

        // Clearing the failure here drops a mark left by an earlier attempt, for example a watch
        // that broke off before the report was done.
        if (status.status == "ready") {
            workflow->setJob(id, reportReadyText);
            workflow->clearHostedFailure(capture);
            auto ready = workflow->hostedReadyReports.value();
            ready.insert(id);
            workflow->hostedReadyReports = std::move(ready);
            workflow->reportNotifications().reportReady(id, link.title.value_or(""));
            co_return;
        }
        // The service's own verdict, so it ends the loop normally and is recorded as
        // Stage::report; requests that throw are recorded as Stage::status by the callers.
        if (status.status == "failed") {
            workflow->setJob(id, reportFailedText);
            workflow->recordHostedFailure(capture, Stage::report);
            co_return;
        }
        // Assigns the text only when it differs, so a long run of polls does not replace the
        // published table on each round.
        const auto& jobs = workflow->hostedJobs.value();
        if (const auto shown = jobs.find(id); shown == jobs.end() || shown->second != HostedSubmission::writingProgress)
            workflow->setJob(id, HostedSubmission::writingProgress);

        const double delay = workflow->nextStatusDelay(schedule.unchangedResponses());
        if (const auto wait = schedule.waitBeforeNextRequest(workflow->state_.main().now(), delay))
            co_await sleepFor(*wait);
        // Also renews the pointer that the timeout line below the loop uses.
        workflow = &workflowOf(lifetime);
    }
    workflow->setJob(id, followingTimedOutText);
}

double HostedWorkflow::nextStatusDelay(int unchangedResponses) {
    const double jitter = statusJitter ? statusJitter() : uniformJitter();
    return HostedReportPolling::delay(unchangedResponses, applicationHidden, jitter);
}

void HostedWorkflow::watchHostedReport(const SavedCapture& capture, const HostedCaptureLink& link) {
    const std::string id = capture.id();
    if (hostedTasks.contains(id)) return;
    const Uuid revision = hostedSessionRevision;
    // The revision is captured now, so the task can later tell whether its session is still the
    // current one.
    hostedTasks[id] = spawn(state_.main(), [lifetime = state_.lifetime(), capture, link, revision] {
        return runWatch(lifetime, capture, link, revision);
    });
    noteHostedTasksChanged();
}

Task<> HostedWorkflow::runWatch(Lifetime lifetime, SavedCapture capture, HostedCaptureLink link, Uuid revision) {
    std::exception_ptr failure;
    try {
        Task<> following = pollHostedReport(lifetime, capture, std::move(link));
        co_await following;
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    AppState* state = AppState::alive(lifetime);
    // After a session reset the table entry for this clip may belong to a newer task, so an
    // outdated watch leaves without erasing anything.
    if (!state || !state->hosted().isCurrent(revision)) co_return;
    HostedWorkflow& workflow = state->hosted();
    if (failure) {
        // A rejected sign-in counts for the whole workflow, not just this clip, so the connection
        // state changes too.
        if (HostedServiceError::isKind(failure, HostedServiceError::Kind::signInRequired)) workflow.setSignedIn(false);
        workflow.setJob(capture.id(), watchFailedText);
        workflow.recordHostedFailure(capture, Stage::status);
    }
    // Reached after cancellation as well, as long as the revision holds; a leftover entry would
    // make watchHostedReport and startHostedReport refuse the clip.
    workflow.hostedTasks.erase(capture.id());
    workflow.noteHostedTasksChanged();
}

void HostedWorkflow::watchUnfinishedHostedReports() {
    // Copies: following may start at once and change either list.
    const std::vector<SavedCapture> captures = state_.inventory().captures.value();
    for (const SavedCapture& capture : captures) {
        const auto links = hostedLinks.value();
        const auto link = links.find(capture.id());
        if (link == links.end()) continue;
        // Statuses such as "ready" or "failed" are final for the polling loop, so those clips get
        // no task.
        if (link->second.status == "queued" || link->second.status == "generating")
            watchHostedReport(capture, link->second);
    }
}

// The reminder is tied to the configured service's base URL; without a configuration it is built
// with no service at all.
HostedFailureReminder HostedWorkflow::failureReminder() const {
    if (!configuration_) return HostedFailureReminder(std::nullopt);
    return HostedFailureReminder(configuration_->baseURL());
}

// The mark is set before the file is written, so the clip shows as failed even when saving the
// reminder reports a problem.
void HostedWorkflow::recordHostedFailure(const SavedCapture& capture, Stage stage) {
    markFailure(capture.id(), true);
    if (auto problem = failureReminder().save(capture.directory, stage)) hostedError = std::move(*problem);
}

void HostedWorkflow::clearHostedFailure(const SavedCapture& capture) {
    // If the reminder cannot be removed, the mark stays as well, so what is shown agrees with what
    // a restart would read back.
    if (auto problem = failureReminder().clear(capture.directory)) {
        hostedError = std::move(*problem);
        return;
    }
    markFailure(capture.id(), false);
}

} // namespace zelvor
