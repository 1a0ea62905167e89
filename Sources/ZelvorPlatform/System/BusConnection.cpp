/*
 * Wraps one sd-bus connection for a watcher that polls. Opening gives either a started connection
 * or an empty object, which has to be tested first because the other members pass the pointer
 * straight to sd-bus. Calls and signal matches are sent without waiting, and their results reach
 * callbacks while processPending runs. Between rounds the watcher polls with the descriptor,
 * events and timeout, read afresh each time because processing changes them.
 */
#include "ZelvorPlatform/System/BusConnection.hpp"

#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <algorithm>
#include <ctime>

namespace zelvor {

BusConnection& BusConnection::operator=(BusConnection&& other) noexcept {
    // Without this test a self-move would close the connection and then put the dead pointer back
    // into bus_.
    if (this != &other) {
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = std::exchange(other.bus_, nullptr);
    }
    return *this;
}

BusConnection::~BusConnection() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

BusConnection BusConnection::open(const std::optional<std::string>& address) {
    if (!address) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return {};
        sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
        return BusConnection(bus);
    }
    return openAt(*address);
}

BusConnection BusConnection::openSession(const std::optional<std::string>& address) {
    if (!address) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) return {};
        sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
        return BusConnection(bus);
    }
    return openAt(*address);
}

BusConnection BusConnection::openAt(const std::string& address) {
    sd_bus* bus = nullptr;
    // The address and the client role must be set before the start; the role makes sd-bus register
    // with the bus daemon. The first failure skips the rest, and the unref accepts the null left
    // when sd_bus_new itself failed.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return {};
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    return BusConnection(bus);
}

bool BusConnection::waitUnlessStopped(const WakeSignal& stop) const {
    pollfd entry{fd(), events(), 0};
    return pollUnlessStopped({&entry, 1}, stop, timeoutMilliseconds());
}

int BusConnection::fd() const { return sd_bus_get_fd(bus_); }

short BusConnection::events() const {
    const int events = sd_bus_get_events(bus_);
    return static_cast<short>(events < 0 ? 0 : events);
}

int BusConnection::timeoutMilliseconds() const {
    std::uint64_t until = 0;
    // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX means there
    // is none.
    if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    // A deadline already passed must return here, or the unsigned subtraction below would wrap.
    if (until <= nowMicroseconds) return 0;
    constexpr std::uint64_t longestWait = 3'600'000; // polling again costs nothing
    // Rounds up so that poll does not wake just short of the deadline: 1500 microseconds left give
    // (1500 + 999) / 1000 = 2 ms. The cap keeps the result within int.
    return static_cast<int>(std::min<std::uint64_t>((until - nowMicroseconds + 999) / 1000, longestWait));
}

std::uint64_t BusConnection::requestProperty(const char* service, const char* path, const char* interface,
                                             const char* property, sd_bus_message_handler_t callback, void* userdata) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, service, path, "org.freedesktop.DBus.Properties", "Get") < 0)
        return 0;
    // A watcher must not start a daemon just by looking at it.
    sd_bus_message_set_auto_start(call, 0);
    // The cookie exists only once the message has been sent, so it is read last.
    std::uint64_t cookie = 0;
    const bool sent = sd_bus_message_append(call, "ss", interface, property) >= 0 &&
                      sd_bus_call_async(bus_, nullptr, call, callback, userdata, kCallTimeoutMicroseconds) >= 0 &&
                      sd_bus_message_get_cookie(call, &cookie) >= 0;
    sd_bus_message_unref(call);
    return sent ? cookie : 0;
}

namespace {
// With no install callback, sd-bus would close the whole connection when a match is refused.
int ignoreInstallResult(sd_bus_message*, void*, sd_bus_error*) { return 0; }
} // namespace

void BusConnection::watchSignals(const std::string& rule, sd_bus_message_handler_t callback, void* userdata) {
    // With no slot kept, the match lives as long as the connection, so userdata must stay valid
    // that long.
    sd_bus_add_match_async(bus_, nullptr, rule.c_str(), callback, &ignoreInstallResult, userdata);
}

std::uint64_t BusConnection::replyCookie(sd_bus_message* reply) {
    std::uint64_t cookie = 0;
    return sd_bus_message_get_reply_cookie(reply, &cookie) >= 0 ? cookie : 0;
}

} // namespace zelvor
