#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Hosted/HostedFailureReminder.hpp"
#include "ZelvorApp/Hosted/HostedSignInReturn.hpp"
#include "ZelvorApp/Notifications/ReportNotifications.hpp"
#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

class AppState;
class CaptureReview;

// The hosted report workflow's state inside the application state: the
// device's connection to the service, every clip's hosted link, title,
// status text, failure mark and running task, the ready reports and the
// menu bar item's short feedback flags; the service's configuration and its
// client, made on first use.
//
// Main executor only. Every per-clip table is keyed by the capture id. No
// locks: a hosted task remembers hostedSessionRevision when it starts and
// changes nothing once the revision was renewed by a session reset.
class HostedWorkflow {
public:
    using Date = std::chrono::system_clock::time_point;
    // Makes the client of a configured service; the production one by default.
    using MakeClient =
        std::function<std::unique_ptr<HostedServiceClient>(const HostedServiceConfiguration& configuration)>;

    HostedWorkflow(AppState& state, std::optional<HostedServiceConfiguration> configuration, MakeClient makeClient,
                   ReportNotifications::Options notifications);
    HostedWorkflow(const HostedWorkflow&) = delete;
    HostedWorkflow& operator=(const HostedWorkflow&) = delete;

    // Absent: the build has no hosted service, and every hosted operation
    // does nothing (or fails with the service's not-configured sentence).
    const std::optional<HostedServiceConfiguration>& hostedConfiguration() const { return configuration_; }
    // Made on the first call; absent exactly when there is no configuration.
    HostedServiceClient* hostedClient();

    // --- connection ---
    Published<bool> hostedSignedIn{false};
    Published<bool> hostedSigningIn{false};
    // True from the start when a service is configured: until the first check ends.
    Published<bool> hostedRestoringSession{false};
    Published<bool> hostedSessionOffline{false};
    Published<bool> hostedSessionPending{false};
    Task<> hostedRestoreTask;
    // An unforced check does not start before this time on the main
    // executor's clock, which runs on while the wall clock is changed.
    double hostedRestoreRetryAfter = -std::numeric_limits<double>::infinity();
    Published<std::string> hostedPairingCode;
    Published<std::optional<std::string>> hostedError;
    Task<> hostedSignInTask;
    // Set by the desktop layer when the sign-in return address was opened,
    // when windows can be shown, and by the start-up task after the first
    // inventory load.
    bool hostedSignInReturnRequested = false;
    bool hostedSignInReturnUIReady = false;
    bool hostedSignInReturnInventoryReady = false;
    // The sign-in return's destination (HostedSignInReturn) is kept here too.

    // --- per clip ---
    Published<std::map<std::string, std::string>> hostedJobs;
    Published<std::map<std::string, HostedCaptureLink>> hostedLinks;
    Published<std::map<std::string, std::string>> hostedTitles;
    Published<std::set<std::string>> hostedReadyReports;
    Published<std::set<std::string>> hostedFailures;
    // At most one submission or status task per clip.
    std::map<std::string, Task<>> hostedTasks;
    // Counts the changes of hostedTasks, which is no published value itself,
    // so a view redraws when a clip's work starts or ends.
    Published<std::uint64_t> hostedTaskChanges{0};
    void noteHostedTasksChanged() { hostedTaskChanges = hostedTaskChanges.value() + 1; }
    Published<std::set<std::string>> hostedUploads;

    // --- the session and the latest report ---
    Uuid hostedSessionRevision = Uuid::random();
    // Stored in the user default of the same name on every change.
    const Published<std::optional<std::string>>& latestHostedReportCaptureID() const {
        return latestHostedReportCaptureID_;
    }
    void setLatestHostedReportCaptureID(std::optional<std::string> captureID);
    static constexpr const char* latestHostedReportCaptureIDKey = "latestHostedReportCaptureID";

    // --- menu bar feedback ---
    Published<bool> hostedCaptureAcknowledged{false};
    Task<> hostedCaptureFeedbackTask;
    Published<bool> hostedLinkCopied{false};
    Task<> hostedLinkCopiedTask;
    Task<> hostedAgentCopyTask;

    ReportNotifications& reportNotifications() { return *reportNotifications_; }

    // --- sign-in and session (HostedWorkflow+SignIn.cpp) ---

    // Starts a browser sign-in; while a sign-in is pending or offline (and
    // not replacing it) only checks the stored one again.
    void signInToService(bool replacePending);
    // Checks the stored sign-in with the service; unforced checks wait 5 s
    // after the last one while pending or offline.
    void verifyHostedSession(bool force);
    // After the first inventory load: every clip's hosted link, title and
    // failure mark as the inventory read them, then a forced check.
    void restoreHostedSession(const std::vector<SavedCapture>& captures,
                              const std::map<std::string, HostedCaptureLink>& links,
                              const std::set<std::string>& failures);
    void hostedApplicationDidBecomeActive();
    void signOutOfService();
    // Renews the session revision and cancels every hosted task; used by
    // sign-in and sign-out.
    void resetHostedAccountSession();
    // Acts on the browser's return once it was requested, windows can be
    // shown and the first inventory load is done; each setter below tries.
    void presentHostedSignInReturnIfReady();
    void setHostedSignInReturnRequested();
    void setHostedSignInReturnUIReady();
    void setHostedSignInReturnInventoryReady();
    // Remembers the clip to reopen after the browser returns.
    HostedSignInReturn hostedSignInReturn() const;

    static constexpr const char* signedInMessage = "This computer is connected. Choose Create report when you’re ready.";
    static constexpr const char* expiredSignInText = "This connection expired. Sign in again when you’re ready.";
    static constexpr const char* pendingGuidanceText =
        "Finish connecting in your browser, then return here. If you already approved, choose Check connection.";
    static constexpr const char* offlineText =
        "Could not check your connection. Your clips are saved. Try again when you're online.";
    static constexpr const char* signedOutMessage = "Signed out on this computer.";
    static constexpr const char* draftSaveFailurePrefix = "Could not save your note and trim. ";
    static constexpr double sessionCheckBackoffSeconds = 5;

    // --- report links and notification actions (HostedWorkflow+Links.cpp) ---

    // Opens the clip's report page; the task fails with the browser's error.
    // None when the clip has no hosted link.
    std::optional<Task<>> openHostedReport(const SavedCapture& capture);
    // The submitted review's report page, which is always its clip's link.
    void openSubmittedCaptureReview(const std::shared_ptr<CaptureReview>& review);
    // Puts the report's link for coding agents on the clipboard; failures are
    // published, and shown in Settings when revealFailure is set.
    void copyHostedReportForAgent(const SavedCapture& capture, bool revealFailure);
    // hostedLinkCopied for the 3 s after the last copy.
    void acknowledgeHostedLinkCopy();
    void openHostedLibrary();
    void openHostedAccount(const std::optional<SavedCapture>& capture);
    // The handler of the report notifications' actions: false while the
    // application cannot act yet, so the action stays pending.
    bool handleReportNotification(const ReportNotifications::Action& action);
    // The clip of the menu's latest-report items.
    std::optional<SavedCapture> latestHostedReportCapture() const;

    static constexpr double linkCopiedSeconds = 3;
    static constexpr const char* copySignInText = "Sign in to copy the report link.";
    static constexpr const char* copyPendingText = "Finish connecting in your browser, then copy the report link.";
    static constexpr const char* copyOfflineText =
        "Couldn’t check your connection. Reconnect in Settings, then copy the report link.";
    static constexpr const char* copyBusyText = "Another link is being copied. Try again in a moment.";
    static constexpr const char* copyNotReadyText = "This report isn’t ready to share. Open it to check its progress.";
    static constexpr const char* copyFailedText =
        "Couldn’t copy the link. Open the report and choose Copy for agent there.";
    static constexpr const char* linkCopiedText = "Link copied. Anyone with the link can view it.";
    static constexpr const char* clipGoneText =
        "This clip is no longer available on this computer. Open your reports on the website.";

private:
    // The client of the build's service, with the build's blob hosts.
    std::unique_ptr<HostedServiceClient> productionClient() const;
    // --- sign-in, session and links: steps of the tasks above ---
    static Task<> runSignIn(std::weak_ptr<AppState*> lifetime, Uuid revision);
    static Task<> signInSteps(std::weak_ptr<AppState*> lifetime, Uuid revision);
    static Task<> runSessionCheck(std::weak_ptr<AppState*> lifetime, Uuid revision);
    static Task<> runAgentCopy(std::weak_ptr<AppState*> lifetime, Uuid revision, std::string captureID,
                               std::string reportID, bool revealFailure);
    // The workflow while its state lives and the revision is current.
    static HostedWorkflow* current(const std::weak_ptr<AppState*>& lifetime, const Uuid& revision);
    void setSignedIn(bool signedIn);
    // Opens the approval page after checking it; false when it was refused.
    bool openVerificationPage(const std::string& address);
    void revealFailure(bool reveal) const;
    void finishSignIn();
    void finishSessionCheck();

    AppState& state_;
    std::optional<HostedServiceConfiguration> configuration_;
    MakeClient makeClient_;
    bool clientMade_ = false;
    std::unique_ptr<HostedServiceClient> client_;
    Published<std::optional<std::string>> latestHostedReportCaptureID_;
    std::unique_ptr<ReportNotifications> reportNotifications_;

    // --- submission, retries, status following and failure reminders ---
public:
    using Stage = HostedCaptureFailure::Stage;

    static constexpr std::string_view signInToWriteText = "Saved on this computer. Sign in to write a report.";
    static constexpr std::string_view alreadyPreparingText =
        "This report is already being prepared. Choose Open report to see its progress.";
    static constexpr std::string_view submissionStoppedText =
        "Report submission stopped. Your recording is saved on this computer. Try again when you\u2019re signed in.";
    static constexpr std::string_view reportReadyText = "Your report is ready.";
    static constexpr std::string_view reportFailedText = "Your video is safe. The report could not be finished.";
    static constexpr std::string_view followingTimedOutText =
        "Your video is uploaded. Open the report to check its progress.";
    static constexpr std::string_view watchFailedText = "Open the report to check its progress. Your video is saved.";

    // Uploads the clip as a hosted report and follows it until it is ready,
    // has failed or 480 seconds have passed, in one task per clip. Every
    // accepted or refused start reaches the caller through exactly one of
    // the two callbacks: created once the report exists on the service (and
    // its page opened when asked), or failure with the sentence to show.
    void startHostedReport(const SavedCapture& capture, bool openInBrowser, std::function<void()> onCreated = {},
                           std::function<void(const std::string&)> onFailure = {});
    // The clip row's attention action: follows a report that is being
    // written or is ready, reviews a clip that has no report yet, and submits
    // again otherwise; nothing while the clip has a task.
    void retryHostedAttention(const SavedCapture& capture);
    // Submits again without opening the browser and without callbacks.
    void retryHostedReport(const SavedCapture& capture);
    // hostedCaptureAcknowledged for 3 seconds after the last call.
    void acknowledgeHostedCapture();
    // Follows the clip's report in a task of its own unless the clip has one.
    void watchHostedReport(const SavedCapture& capture, const HostedCaptureLink& link);
    // Follows every listed clip whose report is queued or being generated.
    void watchUnfinishedHostedReports();
    // Marks the clip as needing attention and leaves its retry reminder for
    // the configured service, so the mark survives a restart.
    void recordHostedFailure(const SavedCapture& capture, Stage stage);

    // Set by the desktop layer while the application is hidden: status
    // requests are then spaced at least 12 seconds apart.
    bool applicationHidden = false;
    // Uniform in [0, 1): spreads the status requests of many clients.
    std::function<double()> statusJitter;
    // How a clip is sent: the client's submitCapture when empty; a test may
    // relay it to hand a progress text over late.
    using SubmitCapture = std::function<Task<HostedCaptureLink>(
        HostedServiceClient& client, std::filesystem::path directory, std::string note,
        HostedServiceClient::CreatedHandler onCreated, HostedServiceClient::ProgressHandler onProgress)>;
    SubmitCapture submitCapture;

private:
    struct SubmissionFeedback;
    using Lifetime = std::weak_ptr<AppState*>;

    static Task<> runSubmission(Lifetime lifetime, SavedCapture capture, std::string note, bool openInBrowser,
                                Uuid revision, std::shared_ptr<SubmissionFeedback> feedback);
    static Task<> hostedReportCreated(Lifetime lifetime, ExecutorRef main, SavedCapture capture,
                                      HostedCaptureLink link, Uuid revision, bool openInBrowser,
                                      std::shared_ptr<SubmissionFeedback> feedback);
    static void applyProgress(const Lifetime& lifetime, const std::string& captureID, const Uuid& revision,
                              const SubmissionFeedback& feedback, const std::string& text);
    static Task<> pollHostedReport(Lifetime lifetime, SavedCapture capture, HostedCaptureLink link);
    static Task<> runWatch(Lifetime lifetime, SavedCapture capture, HostedCaptureLink link, Uuid revision);
    void submissionFailed(const SavedCapture& capture, const std::exception_ptr& error, Stage stage);
    void clearHostedFailure(const SavedCapture& capture);
    void recordUploadEvent(NativeReliabilityEvent event, double startedAt, const Uuid& revision);
    double nextStatusDelay(int unchangedResponses);
    bool isCurrent(const Uuid& revision) const { return revision == hostedSessionRevision; }
    void setJob(const std::string& captureID, std::string_view text);
    void insertUpload(const std::string& captureID, bool running);
    void markFailure(const std::string& captureID, bool failed);
    HostedFailureReminder failureReminder() const;
};

} // namespace zelvor
