/*
 * Handles what the user does with finished reports: opening a clip's page, copying a share link
 * for an agent, opening the library or account page and answering notification actions. Methods
 * check the workflow's state first, then spawn a task that holds only values and a lifetime token.
 * The report and copy tasks also capture hostedSessionRevision, so a result that arrives after a
 * session reset changes nothing. Refusals and failures end up in hostedError, and revealFailure()
 * can bring up the preferences as well.
 */
#include "ZelvorApp/Hosted/HostedReportMenu.hpp"
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorPlatform/Base/FailureText.hpp"

#include <exception>
#include <utility>

namespace zelvor {

namespace {

using Lifetime = AppState::Lifetime;

// Opens the page in its own task, so a browser failure reaches whoever awaits it.
Task<> openReportPageTask(Lifetime lifetime, Uuid revision, std::string captureID, std::string address) {
    // The task may start after the application state is gone, so the state is looked up through
    // the token.
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    try {
        state->desktop().pages.openReportPage(address);
    } catch (const std::exception& failure) {
        HostedWorkflow& hosted = state->hosted();
        // After a session reset the failure belongs to nobody.
        if (hosted.hostedSessionRevision != revision) co_return;
        hosted.hostedError = std::string(failure.what());
        // Thrown on so that openClipReport(), and through it the review's opener, learns that the
        // page did not open.
        throw;
    }
    HostedWorkflow& hosted = state->hosted();
    if (hosted.hostedSessionRevision != revision) co_return;
    // The set is edited as a copy and assigned back only when the clip was marked, so opening a
    // report uses up its ready mark.
    auto ready = hosted.hostedReadyReports.value();
    if (ready.erase(captureID) > 0) hosted.hostedReadyReports = std::move(ready);
}

// The opener a submitted review is given: whatever address the review holds,
// the page opened is the clip's hosted link.
Task<> openClipReport(Lifetime lifetime, SavedCapture capture) {
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    // Empty when the clip has lost its link since the review was submitted; the opener then
    // finishes without opening a page.
    std::optional<Task<>> opening = state->hosted().openHostedReport(capture);
    if (opening) co_await *opening;
}

// The by-value review parameter lives in the coroutine frame and keeps the review alive until the
// opening has finished.
Task<> openSubmittedReview(std::shared_ptr<CaptureReview> review, Lifetime lifetime, SavedCapture capture) {
    auto opening = review->openSubmittedReport(
        [lifetime, capture](std::string) { return openClipReport(lifetime, capture); });
    co_await opening;
}

} // namespace

std::optional<Task<>> HostedWorkflow::openHostedReport(const SavedCapture& capture) {
    const std::string id = capture.id();
    const auto link = hostedLinks.value().find(id);
    if (link == hostedLinks.value().end()) return std::nullopt;
    // Id, address and revision are captured by value, so the task does not depend on the map
    // entry, which a later assignment to hostedLinks may replace.
    return spawn(state_.main(), [lifetime = state_.lifetime(), revision = hostedSessionRevision, id,
                                 address = link->second.reportURL] {
        return openReportPageTask(lifetime, revision, id, address);
    });
}

void HostedWorkflow::openSubmittedCaptureReview(const std::shared_ptr<CaptureReview>& review) {
    if (!review) return;
    const std::optional<SavedCapture>& capture = review->capture().value();
    if (!capture || !review->submittedReportURL().value()) return;
    spawn(state_.main(), [review, lifetime = state_.lifetime(), capture = *capture] {
        return openSubmittedReview(review, lifetime, capture);
    });
}

void HostedWorkflow::revealFailure(bool reveal) const {
    if (reveal && state_.openPreferences) state_.openPreferences();
}

// Refuses in a fixed order: no confirmed session, a copy already running, a report that is not
// ready. Each refusal replaces hostedError; only a request that passes all three starts a task.
void HostedWorkflow::copyHostedReportForAgent(const SavedCapture& capture, bool reveal) {
    if (!hostedSignedIn.value() || !hostedClient()) {
        hostedError = hostedSessionPending.value() ? copyPendingText : copySignInText;
        revealFailure(reveal);
        return;
    }
    if (hostedAgentCopyTask) {
        hostedError = copyBusyText;
        revealFailure(reveal);
        return;
    }
    const std::string id = capture.id();
    const auto link = hostedLinks.value().find(id);
    if (link == hostedLinks.value().end() || link->second.status != "ready") {
        hostedError = copyNotReadyText;
        revealFailure(reveal);
        return;
    }
    // The stored task doubles as the busy mark tested above, so runAgentCopy() has to empty it
    // when it ends.
    hostedAgentCopyTask = spawn(state_.main(), [lifetime = state_.lifetime(), revision = hostedSessionRevision, id,
                                                reportID = link->second.reportID, reveal] {
        return runAgentCopy(lifetime, revision, id, reportID, reveal);
    });
}

Task<> HostedWorkflow::runAgentCopy(Lifetime lifetime, Uuid revision, std::string captureID, std::string reportID,
                                    bool reveal) {
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    std::optional<std::string> shareLink;
    std::exception_ptr failure;
    try {
        auto request = state->hostedClient()->agentShareLink(reportID);
        shareLink = co_await request;
    } catch (...) {
        failure = std::current_exception();
    }
    // The state may have gone away during the request, so the earlier pointer must not be used
    // again.
    if (!(state = AppState::alive(lifetime))) co_return;
    HostedWorkflow& self = state->hosted();
    // Leaves hostedAgentCopyTask alone: the reset has already emptied it, and it may now hold a
    // copy of the new session.
    if (self.hostedSessionRevision != revision) co_return;

    // A link that arrives after cancellation is dropped, so the clipboard keeps what the user has
    // there.
    if (shareLink && !isCancelled()) {
        state->desktop().clipboard.copyText(*shareLink);
        auto ready = self.hostedReadyReports.value();
        if (ready.erase(captureID) > 0) self.hostedReadyReports = std::move(ready);
        self.hostedError = std::nullopt;
        auto jobs = self.hostedJobs.value();
        jobs[captureID] = linkCopiedText;
        self.hostedJobs = std::move(jobs);
        // A cancelled copy takes neither branch and ends silently.
        self.acknowledgeHostedLinkCopy();
    } else if (failure && !failureIs<CancellationError>(failure)) {
        // The service no longer accepts the session, so the signed-in state is dropped too and the
        // next copy is refused before a request is made.
        if (HostedServiceError::isKind(failure, HostedServiceError::Kind::signInRequired)) {
            self.setSignedIn(false);
            self.hostedError = copySignInText;
        } else {
            self.hostedError = copyFailedText;
        }
        self.revealFailure(reveal);
    }
    self.hostedAgentCopyTask = Task<>();
}

void HostedWorkflow::acknowledgeHostedLinkCopy() {
    hostedLinkCopiedTask.cancel();
    hostedLinkCopied = true;
    // A newer copy cancels this sleep, so the flag falls 3 s after the last one.
    hostedLinkCopiedTask = spawn(state_.main(), [lifetime = state_.lifetime()]() -> Task<> {
        co_await sleepFor(linkCopiedSeconds);
        if (AppState* state = AppState::alive(lifetime)) state->hosted().hostedLinkCopied = false;
    });
}

void HostedWorkflow::openHostedLibrary() {
    if (!configuration_) return;
    // The ready marks are cleared together, and only when the page was opened.
    if (state_.desktop().pages.openPage(configuration_->baseURL() + "/reports"))
        hostedReadyReports = std::set<std::string>();
}

void HostedWorkflow::openHostedAccount(const std::optional<SavedCapture>&) {
    if (!configuration_) return;
    state_.desktop().pages.openPage(configuration_->baseURL() + "/account");
}

// False means the action cannot be settled yet; true means it is dealt with, even if only by an
// error text. finishSignIn() and finishSessionCheck() ask for a retry once their flag is down.
bool HostedWorkflow::handleReportNotification(const ReportNotifications::Action& action) {
    using Kind = ReportNotifications::Action::Kind;
    if (!state_.inventory().initialInventoryRestored.value() || !hostedSignInReturnUIReady) return false;
    // Only a copy waits for the session; opening needs just the stored link.
    if (action.kind == Kind::copy && (hostedRestoringSession.value() || hostedSigningIn.value())) return false;

    const SavedCapture* capture = state_.inventory().find(action.captureID);
    // Both the clip and its link are needed, since either can be gone by the time the notification
    // is used.
    if (!capture || !hostedLinks.value().contains(action.captureID)) {
        hostedError = clipGoneText;
        revealFailure(true);
        return true;
    }
    if (action.kind == Kind::open) {
        openHostedReport(*capture);
        return true;
    }
    if (hostedSignedIn.value()) {
        copyHostedReportForAgent(*capture, true);
        return true;
    }
    // A failed check with a pending sign-in stored sets both flags, so offline is tested first.
    const char* text = hostedSessionOffline.value()   ? copyOfflineText
                       : hostedSessionPending.value() ? copyPendingText
                                                      : copySignInText;
    hostedError = text;
    auto jobs = hostedJobs.value();
    jobs[action.captureID] = text;
    hostedJobs = std::move(jobs);
    revealFailure(true);
    return true;
}

// Passes the ids of the linked clips, whatever their status, so the capture returned may belong to
// a report that is not ready.
std::optional<SavedCapture> HostedWorkflow::latestHostedReportCapture() const {
    std::set<std::string> linked;
    for (const auto& [id, link] : hostedLinks.value())
        linked.insert(id);
    return HostedReportMenu::latestCapture(state_.inventory().captures.value(), linked,
                                           latestHostedReportCaptureID_.value());
}

} // namespace zelvor
