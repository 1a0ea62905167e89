#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorApp/Hosted/HostedFailureReminder.hpp"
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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelvor {

class AppState;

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
    Date hostedRestoreRetryAfter = Date::min();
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

private:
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
    // Opens the review of a clip that has no hosted report yet; installed by
    // the application state's review coordination. Unset: nothing happens.
    std::function<void(const SavedCapture&)> reviewCapture;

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
    void signInRejected();
    void recordUploadEvent(NativeReliabilityEvent event, double startedAt, const Uuid& revision);
    void openReportPage(const std::string& address);
    double nextStatusDelay(int unchangedResponses);
    bool isCurrent(const Uuid& revision) const { return revision == hostedSessionRevision; }
    void setJob(const std::string& captureID, std::string_view text);
    void insertUpload(const std::string& captureID, bool running);
    void markFailure(const std::string& captureID, bool failed);
    HostedFailureReminder failureReminder() const;
};

} // namespace zelvor
