#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Desktop/DesktopNotifications.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zelvor {

// Tells the user that a hosted report they asked for is ready, through the
// desktop's notification server, and carries their choice in that
// notification (copy the link for a coding agent, open the report) back to
// the application state.
//
// Confined to the main executor. The server's signals arrive on the
// notification client's thread and are posted here; a notification is known
// by the id the server gave it, mapped back to its "report-" request and its
// clip. Staleness across a session reset is told by the session token, not
// by locks: an add that completes after a reset withdraws its notification.
// The desktop asks for no permission to notify, so permission counts as
// granted.
class ReportNotifications {
public:
    static constexpr const char* kCategory = "report-ready";
    static constexpr const char* kCopyAction = "copy-for-agent";
    static constexpr const char* kOpenAction = "open-report";
    static constexpr const char* kDefaultAction = "default"; // a click on the notification itself
    static constexpr const char* kTitle = "Report ready";
    static constexpr const char* kFallbackBody = "Your report is ready to read and share.";

    struct Action {
        enum class Kind { copy, open };
        Kind kind;
        std::string captureID;
        friend bool operator==(const Action&, const Action&) = default;
    };
    // Returns true when it carried the action out.
    using Handler = std::function<bool(const Action&)>;

    // A notification built for a ready report.
    struct Request {
        std::string identifier; // "report-" + capture id
        std::string captureID;
        DesktopNotifications::Notification content;
    };

    struct Options {
        ExecutorRef main;
        // False: no notification centre (nothing is shown, actions still work).
        bool useDesktop = true;
        // The session bus when absent; tests pass a private bus.
        std::optional<std::string> busAddress;
    };

    explicit ReportNotifications(Options options);
    ~ReportNotifications();
    ReportNotifications(const ReportNotifications&) = delete;
    ReportNotifications& operator=(const ReportNotifications&) = delete;

    // Stores the handler (replacing an earlier one), then retries a pending action.
    void start(Handler handler);
    void retryPendingAction();
    // Once a run; the desktop grants it without asking.
    void requestPermissionIfNeeded();
    // The workflow expects the report's readiness to be announced.
    void expectReport(const std::string& captureID) { expectedReports_.insert(captureID); }
    // Builds the request of a ready report when it was expected, and forgets the expectation.
    std::optional<Request> readyRequest(const std::string& captureID, const std::string& title);
    // Announces a ready report: at most one notification per expectation.
    void reportReady(const std::string& captureID, const std::string& title);
    // Forgets the pending action and the expectations and withdraws every notification shown.
    void resetSession();
    void receive(const Action& action);

    // A response turned into an action: only of our category, with a sane capture id.
    static std::optional<Action> action(const std::string& category, const std::string& identifier,
                                        const std::optional<std::string>& captureID);

    bool hasCenter() const { return center_ != nullptr; }
    const std::optional<Action>& pendingAction() const { return pendingAction_; }
    const std::set<std::string>& expectedReports() const { return expectedReports_; }
    // Notifications on screen this session, by the server's id: their request identifiers.
    std::map<std::uint32_t, std::string> shownRequests() const;

private:
    struct Shown {
        std::string identifier;
        std::string captureID;
    };

    void actionInvoked(std::uint32_t serverID, const std::string& key);
    void closed(std::uint32_t serverID);
    void recordShown(std::uint32_t serverID, const Request& request);
    std::optional<std::uint32_t> serverIDOf(const std::string& identifier) const;

    ExecutorRef main_;
    Handler handler_;
    std::optional<Action> pendingAction_;
    std::set<std::string> expectedReports_;
    Task<bool> authorizationTask_;
    std::string session_;
    std::map<std::uint32_t, Shown> shown_;
    // Posted jobs and tasks hold this weakly; it dies with the object.
    std::shared_ptr<ReportNotifications*> self_ = std::make_shared<ReportNotifications*>(this);
    std::unique_ptr<DesktopNotifications> center_;
};

} // namespace zelvor
