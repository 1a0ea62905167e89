/*
 * Announces expected reports through the desktop notification client and turns clicks back into
 * actions for the handler. A ready report must match an expectation, which is used up; a coroutine
 * then sends the notification and records its server id, so a later signal can be traced to the
 * capture. An action that is refused, or arrives before a handler is set, stays pending until a
 * retry succeeds, a newer action replaces it or the session is reset. The random session token
 * tells a resuming coroutine that a reset has happened meanwhile.
 */
#include "ZelvorApp/Notifications/ReportNotifications.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <algorithm>

namespace zelvor {

namespace {

std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    // base() points just past the last character that is not a space. For text made only of
    // spaces, first is the end and last is the beginning, so the comparison below yields an empty
    // string.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// Accepts 1 to 200 ASCII letters, digits, '-', '_' and '.': "clip-7.a" passes, "a/b" does not.
bool isCaptureID(const std::string& id) {
    if (id.empty() || id.size() > 200) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

} // namespace

ReportNotifications::ReportNotifications(Options options)
    : main_(std::move(options.main)), session_(Uuid::random().string()) {
    if (!options.useDesktop) return;
    using Weak = std::weak_ptr<ReportNotifications*>;
    // The callbacks capture the executor and a weak handle by value rather than `this`. A posted
    // job may run after the object is gone; the lock then fails and the job does nothing.
    DesktopNotifications::Handlers handlers{
        [main = main_, weak = Weak(self_)](std::uint32_t id, const std::string& key) {
            main.post([weak, id, key] {
                if (auto self = weak.lock()) (*self)->actionInvoked(id, key);
            });
        },
        [main = main_, weak = Weak(self_)](std::uint32_t id, std::uint32_t) {
            main.post([weak, id] {
                if (auto self = weak.lock()) (*self)->closed(id);
            });
        },
    };
    auto center = std::make_unique<DesktopNotifications>(std::move(handlers), std::move(options.busAddress));
    if (center->available()) center_ = std::move(center);
}

ReportNotifications::~ReportNotifications() { center_.reset(); }

void ReportNotifications::start(Handler handler) {
    handler_ = std::move(handler);
    retryPendingAction();
}

void ReportNotifications::retryPendingAction() {
    if (!pendingAction_ || !handler_) return;
    // The handler gets a copy, which stays valid even if the handler calls back into resetSession
    // and clears the optional.
    const Action action = *pendingAction_;
    if (handler_(action)) pendingAction_.reset();
}

void ReportNotifications::requestPermissionIfNeeded() {
    // Without a centre no task is stored, and reportReady skips its wait when the task is empty.
    // The promise is resolved before its task is taken, so nobody has to answer it.
    if (authorizationTask_ || !center_) return;
    Promise<bool> granted;
    granted.resolve(true);
    authorizationTask_ = granted.task();
}

std::optional<ReportNotifications::Request> ReportNotifications::readyRequest(const std::string& captureID,
                                                                              const std::string& title) {
    // The erase is both the test and the consumption: a second call for the same id returns
    // nothing until expectReport is called again.
    if (expectedReports_.erase(captureID) == 0) return std::nullopt;
    const std::string body = trimmed(title);
    Request request{"report-" + captureID, captureID, {}};
    request.content.appName = build::kBundleName;
    request.content.summary = kTitle;
    request.content.body = body.empty() ? kFallbackBody : body;
    request.content.actions = {{kDefaultAction, "Open report"}, {kCopyAction, "Copy for agent"}, {kOpenAction, "Open report"}};
    request.content.desktopEntry = "zelvornic";
    return request;
}

void ReportNotifications::reportReady(const std::string& captureID, const std::string& title) {
    auto request = readyRequest(captureID, title);
    // The expectation is already used up here, even when there is no centre to show anything.
    if (!request || !center_) return;
    // A notification of the same request replaces the one on screen.
    if (const auto previous = serverIDOf(request->identifier)) request->content.replacesID = *previous;
    spawn(main_, [weak = std::weak_ptr<ReportNotifications*>(self_), request = std::move(*request),
                  session = session_]() -> Task<> {
        Task<bool> permission;
        if (auto self = weak.lock()) permission = (*self)->authorizationTask_;
        if (permission) co_await permission.settled();
        Promise<std::optional<std::uint32_t>> added;
        {
            // The lock keeps only the pointer cell alive, not the object it points to, so it must
            // not span a co_await: weak.lock() would then still succeed after the object's
            // destruction. It is dropped at the end of this block and taken again after the wait.
            auto self = weak.lock();
            if (!self || (*self)->session_ != session) co_return;
            (*self)->center_->notify(request.content, [added](std::optional<std::uint32_t> id) { added.resolve(id); });
        }
        const std::optional<std::uint32_t> serverID = co_await added.task();
        auto self = weak.lock();
        if (!self || !serverID) co_return;
        ReportNotifications& notifications = **self;
        // Reset while it was being added: take it back.
        if (notifications.session_ != session) {
            notifications.center_->close(*serverID);
            co_return;
        }
        notifications.recordShown(*serverID, request);
    });
}

void ReportNotifications::recordShown(std::uint32_t serverID, const Request& request) {
    // Keeps one entry per identifier. If the server answers with id 9 for a request recorded under
    // 7, entry 7 goes and only 9 remains.
    if (const auto previous = serverIDOf(request.identifier); previous && *previous != serverID) shown_.erase(*previous);
    shown_[serverID] = Shown{request.identifier, request.captureID};
}

std::optional<std::uint32_t> ReportNotifications::serverIDOf(const std::string& identifier) const {
    for (const auto& [id, shown] : shown_)
        if (shown.identifier == identifier) return id;
    return std::nullopt;
}

std::map<std::uint32_t, std::string> ReportNotifications::shownRequests() const {
    std::map<std::uint32_t, std::string> requests;
    for (const auto& [id, shown] : shown_) requests[id] = shown.identifier;
    return requests;
}

void ReportNotifications::resetSession() {
    // Coroutines holding the old token either stop before sending or close their notification once
    // its id arrives. The loop below covers only those already recorded.
    session_ = Uuid::random().string();
    pendingAction_.reset();
    expectedReports_.clear();
    if (center_)
        for (const auto& [id, shown] : shown_) center_->close(id);
    shown_.clear();
}

void ReportNotifications::receive(const Action& action) {
    // Stored before the handler runs, so that a refusal or a missing handler leaves it for
    // retryPendingAction. There is one slot, and a newer action overwrites an older one.
    pendingAction_ = action;
    if (handler_ && handler_(action)) pendingAction_.reset();
}

std::optional<ReportNotifications::Action> ReportNotifications::action(const std::string& category,
                                                                       const std::string& identifier,
                                                                       const std::optional<std::string>& captureID) {
    if (category != kCategory || !captureID || !isCaptureID(*captureID)) return std::nullopt;
    if (identifier == kCopyAction) return Action{Action::Kind::copy, *captureID};
    if (identifier == kOpenAction || identifier == kDefaultAction) return Action{Action::Kind::open, *captureID};
    return std::nullopt;
}

void ReportNotifications::actionInvoked(std::uint32_t serverID, const std::string& key) {
    // Only notifications this session showed carry a clip.
    const auto shown = shown_.find(serverID);
    // A notification already closed or withdrawn has no entry, so a late action for it is dropped.
    if (shown == shown_.end()) return;
    if (const auto chosen = action(kCategory, key, shown->second.captureID)) receive(*chosen);
}

void ReportNotifications::closed(std::uint32_t serverID) { shown_.erase(serverID); }

} // namespace zelvor
