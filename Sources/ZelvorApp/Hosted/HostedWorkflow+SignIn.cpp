/*
 * Runs the hosted session from sign-in through checks and restore to sign-out, and decides what to
 * show when the browser returns. resetHostedAccountSession() draws a new hostedSessionRevision;
 * the sign-in and check tasks capture it and look the workflow up again through current() after
 * waiting, before they write to it. The flags for signing in, restoring, pending and offline
 * decide which of these operations may start. A browser return is presented only after the
 * request, the user interface and the inventory have each reported in, in whatever order.
 */
#include "ZelvorApp/Hosted/HostedVerificationPage.hpp"
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorPlatform/Base/FailureText.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace zelvor {

namespace {

constexpr std::string_view kUnknownFailure = "Something went wrong.";

using Lifetime = AppState::Lifetime;

// Rethrows to learn the type. Any other service error, or an exception of another type, returns
// false and so leaves the pairing pending.
bool endsPairing(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HostedServiceError& error) {
        return error.kind() == HostedServiceError::Kind::signInRequired ||
               error.kind() == HostedServiceError::Kind::pairingExpired;
    } catch (...) {
        return false;
    }
}

// The open review that a sign-in keeps: one with a clip that is not being submitted.
std::shared_ptr<CaptureReview> keptReview(AppState& state) {
    const std::shared_ptr<CaptureReview>& review = state.review().captureReview.value();
    if (!review || review->submitting().value() || !review->capture().value()) return nullptr;
    return review;
}

} // namespace

HostedSignInReturn HostedWorkflow::hostedSignInReturn() const { return HostedSignInReturn(state_.defaults()); }

// Null when the state is gone, the task is cancelled or the session was reset. The pointer holds
// only until the next co_await; after that it has to be fetched again.
HostedWorkflow* HostedWorkflow::current(const Lifetime& lifetime, const Uuid& revision) {
    AppState* state = AppState::alive(lifetime);
    if (!state || isCancelled()) return nullptr;
    HostedWorkflow& workflow = state->hosted();
    return workflow.hostedSessionRevision == revision ? &workflow : nullptr;
}

void HostedWorkflow::setSignedIn(bool signedIn) {
    // The state reconfigures the telemetry on every assignment: it is sent
    // only while signed in, for this session.
    hostedSignedIn = signedIn;
}

// --- starting a sign-in ---

void HostedWorkflow::signInToService(bool replacePending) {
    // Replacing makes sense only for a pairing that still waits for approval; in any other state
    // the call does nothing.
    if (replacePending && !(hostedSessionPending.value() && !hostedSignedIn.value())) return;

    // The open review's note and trim are kept first, and its clip reopens
    // when the browser comes back.
    if (const std::shared_ptr<CaptureReview> review = keptReview(state_)) {
        try {
            // A draft that cannot be saved stops the sign-in here, before the session has been
            // touched.
            review->saveDraft();
        } catch (const std::exception& failure) {
            review->setError(std::string(draftSaveFailurePrefix) + failure.what());
            return;
        }
        review->setError(std::nullopt);
        hostedSignInReturn().remember(review->capture().value()->id());
    }

    // A stored sign-in is checked again instead of starting over.
    if ((hostedSessionOffline.value() || hostedSessionPending.value()) && !replacePending) {
        verifyHostedSession(true);
        return;
    }
    // A running sign-in or session check is left to finish; a second one would compete for the
    // same flags.
    if (!hostedClient() || hostedSigningIn.value() || hostedRestoringSession.value()) return;

    // A fresh sign-in without an open review forgets an older clip, so the return does not reopen
    // it. When a pending pairing is replaced, the clip remembered at its start is kept.
    if (const std::shared_ptr<CaptureReview> review = keptReview(state_))
        hostedSignInReturn().remember(review->capture().value()->id());
    else if (!replacePending)
        hostedSignInReturn().forget();

    resetHostedAccountSession();
    // Taken after the reset. The revision from before it would make current() return null and the
    // new task stop at once.
    const Uuid revision = hostedSessionRevision;
    hostedError = std::nullopt;
    hostedSigningIn = true;
    hostedPairingCode = std::string();
    hostedSignInTask = spawn(state_.main(), [lifetime = state_.lifetime(), revision] {
        return runSignIn(lifetime, revision);
    });
}

// Wraps signInSteps() so that success, failure and expiry all end in finishSignIn(), as long as
// the session is still the same.
Task<> HostedWorkflow::runSignIn(Lifetime lifetime, Uuid revision) {
    std::exception_ptr failure;
    try {
        auto steps = signInSteps(lifetime, revision);
        co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation comes from the application itself and is not shown as an error.
    if (failure && !failureIs<CancellationError>(failure)) {
        if (HostedWorkflow* self = current(lifetime, revision)) {
            // Other failures leave a stored sign-in pending; the next check decides.
            if (endsPairing(failure)) {
                self->hostedSessionPending = false;
                self->hostedPairingCode = std::string();
            }
            self->hostedError = failureDescription(failure, kUnknownFailure);
        }
    }
    // Tests the revision rather than current(), which is null in a cancelled task. A task from
    // before a reset must not lower the flag of the sign-in that replaced it.
    AppState* state = AppState::alive(lifetime);
    if (state && state->hosted().hostedSessionRevision == revision) state->hosted().finishSignIn();
}

Task<> HostedWorkflow::signInSteps(Lifetime lifetime, Uuid revision) {
    HostedWorkflow* self = current(lifetime, revision);
    if (!self) co_return;
    HostedServiceClient* client = self->hostedClient();
    auto begin = client->beginSignIn();
    const HostedSignInChallenge challenge = co_await begin;
    if (!(self = current(lifetime, revision))) co_return;

    // Set before the page is opened, so a refused page or a failed poll leaves a pairing that
    // hostedApplicationDidBecomeActive() can check again.
    self->hostedSessionPending = true;
    self->hostedPairingCode = challenge.pairingCode;
    // A page the service had no business naming ends the sign-in; the stored
    // pairing is left to the next check, as after any other failure.
    if (!self->openVerificationPage(challenge.verificationURL)) co_return;

    // The expiry is a wall-clock date; the wait is measured on the executor's clock.
    const MainExecutor& main = self->state_.main();
    const double remaining = std::chrono::duration<double>(challenge.expiresAt - self->state_.now()).count();
    // If the challenge expires in 600 s and the executor's clock reads 1000, the deadline is 1600.
    // Later changes to the wall clock do not move it.
    const double deadline = main.now() + remaining;
    while (!isCancelled() && main.now() < deadline) {
        // Sleeps before the first poll as well. The deadline is tested before the sleep, so with
        // 10 s left, an interval of 4 s and instant answers, the polls fall at 4, 8 and 12 s.
        co_await sleepFor(challenge.pollIntervalSeconds);
        if (!(self = current(lifetime, revision))) co_return;
        auto poll = self->hostedClient()->pollSignIn();
        const HostedSignInStatus status = co_await poll;
        if (!(self = current(lifetime, revision))) co_return;
        // Any other status keeps the loop going until the deadline.
        if (status == HostedSignInStatus::approved) {
            self->setSignedIn(true);
            self->hostedSessionPending = false;
            self->hostedPairingCode = std::string();
            self->watchUnfinishedHostedReports();
            self->state_.message = signedInMessage;
            // Looked up now, because the open review may have changed or closed while the user was
            // in the browser.
            if (const std::shared_ptr<CaptureReview> review = keptReview(self->state_))
                review->setNotice(std::string(signedInMessage));
            co_return;
        }
    }
    // The loop also ends on cancellation, but current() is null then, so only a real expiry gets
    // the text below.
    if (!(self = current(lifetime, revision))) co_return;
    self->hostedSessionPending = false;
    self->hostedPairingCode = std::string();
    self->hostedError = expiredSignInText;
}

// Returns false only for a refused address. A browser that does not open still returns true, so
// polling goes on. Requires configuration_ to be set.
bool HostedWorkflow::openVerificationPage(const std::string& address) {
    const std::optional<std::string> page = HostedVerificationPage::checked(*configuration_, address);
    if (!page) {
        hostedError = HostedVerificationPage::refusedText;
        return false;
    }
    // Without a browser the user opens the page by hand; the pairing goes on.
    if (!state_.desktop().pages.openPage(*page)) hostedError = HostedVerificationPage::openByHandText(*page);
    return true;
}

void HostedWorkflow::finishSignIn() {
    // Lowered before the retry, because handleReportNotification() turns a copy away while this
    // flag is up.
    hostedSigningIn = false;
    hostedSignInTask = Task<>();
    reportNotifications().retryPendingAction();
}

// --- checking the stored sign-in ---

void HostedWorkflow::verifyHostedSession(bool force) {
    // One check at a time, and none during a sign-in, which polls for itself.
    if (!hostedClient() || hostedRestoreTask || hostedSigningIn.value()) return;
    // force skips the backoff. A retry time of minus infinity means that no backoff is in effect.
    if (!force && state_.main().now() < hostedRestoreRetryAfter) return;
    const Uuid revision = hostedSessionRevision;
    hostedRestoringSession = true;
    hostedRestoreTask = spawn(state_.main(), [lifetime = state_.lifetime(), revision] {
        return runSessionCheck(lifetime, revision);
    });
}

// Reads the stored status, then polls the service unless it is signedOut. The outcome is either a
// status or a failure, and each is applied in its own branch below.
Task<> HostedWorkflow::runSessionCheck(Lifetime lifetime, Uuid revision) {
    HostedWorkflow* self = current(lifetime, revision);
    if (!self) co_return;
    std::optional<HostedSignInStatus> status;
    std::exception_ptr failure;
    try {
        auto saved = self->hostedClient()->savedSignInStatus();
        HostedSignInStatus stored = co_await saved;
        if (stored != HostedSignInStatus::signedOut) {
            // Leaving without finishSessionCheck() is enough after a reset, which has already
            // lowered hostedRestoringSession and emptied hostedRestoreTask.
            if (!(self = current(lifetime, revision))) co_return;
            auto poll = self->hostedClient()->pollSignIn();
            stored = co_await poll;
        }
        status = stored;
    } catch (...) {
        // Kept for later because a handler may not contain co_await, and the recovery below has to
        // await the stored status.
        failure = std::current_exception();
    }

    if (status) {
        if ((self = current(lifetime, revision))) {
            const bool pending = *status == HostedSignInStatus::pending;
            self->setSignedIn(*status == HostedSignInStatus::approved);
            self->hostedSessionPending = pending;
            self->hostedSessionOffline = false;
            self->hostedError = std::nullopt;
            const double now = self->state_.main().now();
            // Only a pending answer delays the next unforced check; an approved or signed-out one
            // lifts the backoff.
            self->hostedRestoreRetryAfter =
                pending ? now + sessionCheckBackoffSeconds : -std::numeric_limits<double>::infinity();
            // Has to follow the clearing of hostedError above, or the guidance would be lost.
            if (pending) self->hostedError = pendingGuidanceText;
            if (*status == HostedSignInStatus::approved) self->watchUnfinishedHostedReports();
        }
    } else if (!failureIs<CancellationError>(failure) && (self = current(lifetime, revision))) {
        // What is stored here tells offline from signed out.
        HostedSignInStatus stored = HostedSignInStatus::signedOut;
        try {
            auto saved = self->hostedClient()->savedSignInStatus();
            stored = co_await saved;
        } catch (...) {
            // If the stored status cannot be read either, the user counts as signed out and sees
            // the first failure.
            stored = HostedSignInStatus::signedOut;
        }
        if ((self = current(lifetime, revision))) {
            // A stored approval gives offline alone; a stored pending pairing gives offline and
            // pending together.
            const bool offline = stored != HostedSignInStatus::signedOut;
            self->hostedSessionOffline = offline;
            self->hostedSessionPending = stored == HostedSignInStatus::pending;
            self->hostedRestoreRetryAfter = self->state_.main().now() + sessionCheckBackoffSeconds;
            self->hostedError = offline ? std::string(offlineText) : failureDescription(failure, kUnknownFailure);
            // Even a stored approval does not count as signed in until a check gets through.
            self->setSignedIn(false);
        }
    }
    AppState* state = AppState::alive(lifetime);
    if (state && state->hosted().hostedSessionRevision == revision) state->hosted().finishSessionCheck();
}

void HostedWorkflow::finishSessionCheck() {
    hostedRestoringSession = false;
    // Must be emptied, or verifyHostedSession() would return early from then on.
    hostedRestoreTask = Task<>();
    reportNotifications().retryPendingAction();
}

// Merges stored links, titles and failure marks into what this run already knows. Only listed
// captures are considered, so an entry for a clip that is not in captures is ignored.
void HostedWorkflow::restoreHostedSession(const std::vector<SavedCapture>& captures,
                                          const std::map<std::string, HostedCaptureLink>& links,
                                          const std::set<std::string>& failures) {
    auto restoredLinks = hostedLinks.value();
    auto restoredTitles = hostedTitles.value();
    auto restoredFailures = hostedFailures.value();
    for (const SavedCapture& capture : captures) {
        const std::string id = capture.id();
        // A clip being submitted already holds what this run knows of it.
        if (hostedTasks.contains(id)) continue;
        // A link already in memory wins over the stored one.
        if (!restoredLinks.contains(id))
            if (const auto read = links.find(id); read != links.end()) restoredLinks.emplace(id, read->second);
        // Uses the link that won above, so a title follows it; a link without a title leaves the
        // known title in place.
        if (const auto link = restoredLinks.find(id); link != restoredLinks.end() && link->second.title)
            restoredTitles[id] = *link->second.title;
        // The restore only adds marks; it never clears one.
        if (failures.contains(id)) restoredFailures.insert(id);
    }
    hostedLinks = std::move(restoredLinks);
    hostedTitles = std::move(restoredTitles);
    hostedFailures = std::move(restoredFailures);
    // Comes after the links are in place, since an approved check goes on to watch the unfinished
    // reports.
    verifyHostedSession(true);
}

void HostedWorkflow::hostedApplicationDidBecomeActive() {
    // Not forced, so switching back and forth between applications cannot cause more checks than
    // the backoff allows.
    if (hostedSessionOffline.value() || hostedSessionPending.value()) verifyHostedSession(false);
}

// --- signing out and resetting the session ---

void HostedWorkflow::signOutOfService() {
    hostedSignInReturn().forget();
    hostedSignInReturnRequested = false;
    hostedSignInTask.cancel();
    hostedSignInTask = Task<>();
    resetHostedAccountSession();
    // Lowered here because the cancelled task will find a new revision and skip finishSignIn().
    hostedSigningIn = false;
    setSignedIn(false);
    hostedPairingCode = std::string();
    // Ready marks and job texts are cleared here because the reset leaves them alone.
    hostedReadyReports = std::set<std::string>();
    for (auto& [id, task] : hostedTasks)
        task.cancel();
    hostedTasks.clear();
    noteHostedTasksChanged();
    hostedJobs = std::map<std::string, std::string>();

    // The credential goes here first; the service is then asked to revoke it.
    spawn(state_.main(), [lifetime = state_.lifetime()]() -> Task<> {
        AppState* state = AppState::alive(lifetime);
        if (!state) co_return;
        HostedServiceClient* client = state->hostedClient();
        std::optional<std::string> failure;
        // Without a client there is nothing to ask, failure stays empty and the signed-out message
        // is shown.
        if (client) {
            try {
                auto signOut = client->signOut();
                co_await signOut;
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        if (!(state = AppState::alive(lifetime))) co_return;
        if (failure)
            state->hosted().hostedError = *failure;
        else
            state->message = signedOutMessage;
    });
}

// Ends the current session's work without signing out at the service. Links, titles, failure
// marks, job texts and hostedError stay; callers clear what they need to.
void HostedWorkflow::resetHostedAccountSession() {
    // Changed first, so tasks that are still running are already stale whether or not they notice
    // their cancellation.
    hostedSessionRevision = Uuid::random();
    reportNotifications().resetSession();
    hostedRestoreTask.cancel();
    hostedRestoreTask = Task<>();
    hostedRestoringSession = false;
    hostedSessionOffline = false;
    hostedSessionPending = false;
    hostedRestoreRetryAfter = -std::numeric_limits<double>::infinity();
    setSignedIn(false);
    state_.reliabilityEvents().forgetPendingUpdate();
    for (auto& [id, task] : hostedTasks)
        task.cancel();
    hostedTasks.clear();
    noteHostedTasksChanged();
    hostedUploads = std::set<std::string>();
    hostedAgentCopyTask.cancel();
    hostedAgentCopyTask = Task<>();
    hostedLinkCopiedTask.cancel();
    hostedLinkCopiedTask = Task<>();
    // Lowered by hand because the task that would have done it is cancelled above.
    hostedLinkCopied = false;
}

// --- the browser's return ---

void HostedWorkflow::setHostedSignInReturnRequested() {
    hostedSignInReturnRequested = true;
    presentHostedSignInReturnIfReady();
}

void HostedWorkflow::setHostedSignInReturnUIReady() {
    hostedSignInReturnUIReady = true;
    presentHostedSignInReturnIfReady();
}

void HostedWorkflow::setHostedSignInReturnInventoryReady() {
    hostedSignInReturnInventoryReady = true;
    presentHostedSignInReturnIfReady();
}

void HostedWorkflow::presentHostedSignInReturnIfReady() {
    if (!hostedSignInReturnRequested || !hostedSignInReturnUIReady || !hostedSignInReturnInventoryReady) return;
    // Each request is presented once. The two readiness flags stay up, so a later request is
    // presented at once.
    hostedSignInReturnRequested = false;

    std::set<std::string> hostedIDs;
    for (const auto& [id, link] : hostedLinks.value())
        hostedIDs.insert(id);
    const std::vector<SavedCapture>& captures = state_.inventory().captures.value();
    // consumeDestination() also forgets the remembered clip, so it must be called only when the
    // result is going to be shown.
    const HostedSignInReturn::Destination destination = hostedSignInReturn().consumeDestination(
        state_.review().captureReview.value() != nullptr, captures, hostedIDs);
    switch (destination.kind) {
    case HostedSignInReturn::Destination::Kind::currentReview:
        if (state_.openCaptureReview) state_.openCaptureReview();
        break;
    case HostedSignInReturn::Destination::Kind::mainWindow:
        if (state_.openMainWindow) state_.openMainWindow();
        break;
    case HostedSignInReturn::Destination::Kind::capture:
        // Looked up again by id, because the destination carries no capture.
        if (const SavedCapture* capture = state_.inventory().find(destination.captureID))
            state_.reviewCapture(*capture);
        break;
    }

    if (!configuration_) return;
    // A running sign-in polls by itself; otherwise the stored session is checked now, regardless
    // of the backoff.
    if (!hostedSigningIn.value()) verifyHostedSession(true);
}

} // namespace zelvor
