#pragma once
#include "ZelvorApp/Notifications/ReportNotifications.hpp"
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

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
};

} // namespace zelvor
