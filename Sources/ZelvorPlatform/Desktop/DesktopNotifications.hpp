#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor {

// A client of the desktop's notification server (org.freedesktop.Notifications)
// on the session bus, on a thread of its own that owns the connection.
//
// Calls go to the well-known name; its signals (ActionInvoked,
// NotificationClosed) are taken only from the name's current owner, which the
// client follows through NameOwnerChanged, so another client on the bus
// cannot fake a click. A server that announces "body-markup" gets the body
// escaped, so a report title is shown as the text it is.
class DesktopNotifications {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    struct Notification {
        std::string appName;
        std::uint32_t replacesID = 0;
        std::string summary;
        std::string body; // plain text
        // Action keys and their labels, in order; "default" is the click on the notification itself.
        std::vector<std::pair<std::string, std::string>> actions;
        std::string desktopEntry; // the "desktop-entry" hint; left out when empty
        std::int32_t expireTimeout = -1;
    };

    // Both run on the client's thread.
    struct Handlers {
        std::function<void(std::uint32_t id, const std::string& actionKey)> actionInvoked;
        std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
    };

    // Connects to the session bus, or the bus at `busAddress` (tests).
    explicit DesktopNotifications(Handlers handlers, std::optional<std::string> busAddress = std::nullopt);
    // Stops the thread; no handler or completion runs afterwards.
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // False when no session bus could be reached.
    bool available() const { return available_; }

    // Shows a notification; `done` gets the server's id, or nothing when no
    // server took it. Both from any thread; `done` runs on the client's thread.
    void notify(Notification notification, std::function<void(std::optional<std::uint32_t>)> done);
    void close(std::uint32_t id);

    // The body as a server that reads markup shows it literally.
    static std::string escapeMarkup(const std::string& text);

private:
    class Session;
    void run(std::optional<std::string> busAddress, std::function<void(bool)> started);
    void post(std::function<void(Session&)> work);

    Handlers handlers_;
    bool available_ = false;
    std::mutex mutex_;
    std::vector<std::function<void(Session&)>> work_;
    WakeSignal wake_;
    WakeSignal stop_;
    std::thread thread_;
};

} // namespace zelvor
