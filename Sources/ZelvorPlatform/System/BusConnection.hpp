#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <utility>

namespace zelvor {

// One sd-bus client connection, used by the thread that opened it only.
class BusConnection {
public:
    // How long a watcher waits for a daemon's answer before taking it as absent.
    static constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

    BusConnection() = default;
    BusConnection(BusConnection&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
    BusConnection& operator=(BusConnection&& other) noexcept;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection();

    // The system bus, or the bus at `address`; empty when it cannot be reached.
    static BusConnection open(const std::optional<std::string>& address);
    // The user's session bus, or the bus at `address`; empty when it cannot be reached.
    static BusConnection openSession(const std::optional<std::string>& address);

    sd_bus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

    // Handles everything the connection has queued, calling `afterEach` after
    // every step (callbacks run inside a step can leave work that must be done
    // outside them, such as a method call); false once the connection is lost.
    template <class AfterEach>
    bool processPending(AfterEach&& afterEach) {
        for (;;) {
            const int result = sd_bus_process(bus_, nullptr);
            if (result < 0) return false;
            afterEach();
            if (result == 0) return true;
        }
    }
    bool processPending() {
        return processPending([] {});
    }
    // Waits for traffic or for sd-bus's own next timeout; false when `stop` is
    // raised first (or polling failed).
    bool waitUnlessStopped(const WakeSignal& stop) const;
    // The fd and events to poll, and how long until sd-bus needs to run again (-1: no limit).
    int fd() const;
    short events() const;
    int timeoutMilliseconds() const;

    // Asks a service for one property without starting the service; the answer
    // or the error goes to `callback`. Returns the call's cookie (see
    // replyCookie), 0 when it could not be sent.
    std::uint64_t requestProperty(const char* service, const char* path, const char* interface, const char* property,
                                  sd_bus_message_handler_t callback, void* userdata);
    // Listens for the signals a match rule selects. A rule the bus refuses is
    // dropped silently: the watcher then hears nothing, which it survives.
    void watchSignals(const std::string& rule, sd_bus_message_handler_t callback, void* userdata);

    // The cookie of the call a reply answers, 0 when it has none.
    static std::uint64_t replyCookie(sd_bus_message* reply);

private:
    explicit BusConnection(sd_bus* bus) : bus_(bus) {}
    static BusConnection openAt(const std::string& address);
    sd_bus* bus_ = nullptr;
};

} // namespace zelvor
