#pragma once
#include "Support/FakeBusService.hpp"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::test {

// A desktop notification server on a private bus: owns
// org.freedesktop.Notifications, records what it is asked to show and close,
// and emits the signals a user's clicks would. Runs on a thread of its own.
class FakeNotificationServer {
public:
    struct Shown {
        std::uint32_t id;
        std::string appName;
        std::uint32_t replacesID;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label, …
        std::map<std::string, std::string> hints; // string and byte values as text
        std::int32_t expireTimeout;
    };

    FakeNotificationServer(const std::string& busAddress, std::vector<std::string> capabilities);
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool ready() const { return bus_.ready(); }
    std::vector<Shown> shown() const;
    std::vector<std::uint32_t> closed() const;

    // What the server sends when the user clicks an action or dismisses a notification.
    void invokeAction(std::uint32_t id, const std::string& key);
    void close(std::uint32_t id, std::uint32_t reason);
    // Gives the name up, as a server does when it exits.
    void leave();

private:
    static int handle(sd_bus_message* message, void* userdata, sd_bus_error* error);
    int notify(sd_bus_message* message);

    std::vector<std::string> capabilities_;
    std::uint32_t nextID_ = 41;

    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<std::uint32_t> closed_;
    // Last: its thread is joined before the fields it serves go.
    FakeBusService bus_;
};

} // namespace zelvor::test
