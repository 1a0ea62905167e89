/*
 * Keeps a mutex-guarded copy of one login session's state up to date from logind's signals. The
 * Watcher subscribes and takes the first reading on the constructing thread; only if that succeeds
 * is a thread started to process the bus. Signals alter the Watcher's own state, and once that
 * differs from what was last reported, publish() copies it into the cache and calls the handler.
 * Without a connection no thread runs and the default state stands.
 */
#include "ZelvorPlatform/System/SessionProbe.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <utility>

namespace zelvor {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kSessionPathPrefix = "/org/freedesktop/login1/session";

// The session to follow, as described in SessionProbe::Options.
std::optional<std::string> ownSessionID(const std::string& configured) {
    if (!configured.empty())
        return configured;
    // A variable that is set but empty counts as unset, so the lookup goes on to logind.
    if (const char* fromEnvironment = std::getenv("XDG_SESSION_ID"); fromEnvironment && *fromEnvironment)
        return std::string(fromEnvironment);
    char* session = nullptr;
    // The user's display session is asked for only when the process belongs to no session. Either
    // call allocates the string, which is freed here after copying.
    if (sd_pid_get_session(0, &session) >= 0 || sd_uid_get_display(getuid(), &session) >= 0) {
        std::string id(session);
        std::free(session);
        return id;
    }
    return std::nullopt;
}

} // namespace

// The probe thread's side: the bus connection and the session it follows.
class SessionProbe::Watcher {
public:
    // Each early return leaves logindAvailable false, so connected() reports failure and the owner
    // drops this object.
    explicit Watcher(const Options& options) {
        const auto id = ownSessionID(options.sessionID);
        if (!id)
            return;
        bus_ = BusConnection::open(options.busAddress.empty() ? std::nullopt : std::optional(options.busAddress));
        if (!bus_)
            return;
        char* path = nullptr;
        // Encoding escapes characters that an object path label may not hold, a leading digit
        // included: session "2" becomes ".../session/_32".
        if (sd_bus_path_encode(kSessionPathPrefix, id->c_str(), &path) < 0)
            return;
        path_ = path;
        std::free(path);
        // Listen first, then read, so no change slips between the two.
        sd_bus_match_signal(bus_.get(), &match_, kLogindService, path_.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &Watcher::propertiesChanged, this);
        readProperties();
    }

    // This runs before bus_ is destroyed, so the subscription goes first; a null slot is accepted.
    ~Watcher() { sd_bus_slot_unref(match_); }

    const SessionState& current() const { return current_; }
    bool connected() const { return bus_ && current_.logindAvailable; }

    // Processes bus traffic until woken; calls `publish` after each change.
    template <class Publish>
    void run(const WakeSignal& wake, Publish&& publish) {
        // Starts from the reading the owner already copied into its cache, so an unchanged first
        // state is not reported again.
        SessionState reported = current_;
        const auto publishChange = [&] {
            // apply() only raises this flag; the reread makes blocking bus calls and is left to
            // this step. It comes before the comparison so that its result is published in the
            // same pass.
            if (refreshNeeded_) {
                refreshNeeded_ = false;
                readProperties();
            }
            if (current_ != reported) {
                reported = current_;
                publish(current_);
            }
        };
        // When the bus goes away the cache keeps the last reading.
        while (bus_.processPending(publishChange) && bus_.waitUnlessStopped(wake)) {
        }
    }

private:
    // Replaces the state only if both properties were read; a failure of either keeps the previous
    // values and, on the first read, leaves logindAvailable false.
    void readProperties() {
        // sd-bus stores a D-Bus boolean in an int, so these must not be bool.
        int active = 0;
        int locked = 0;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const bool read =
            sd_bus_get_property_trivial(bus_.get(), kLogindService, path_.c_str(), kSessionInterface, "Active", &error,
                                        'b', &active) >= 0 &&
            sd_bus_get_property_trivial(bus_.get(), kLogindService, path_.c_str(), kSessionInterface, "LockedHint",
                                        &error, 'b', &locked) >= 0;
        sd_bus_error_free(&error);
        if (read)
            current_ = SessionState{active != 0, locked != 0, true};
    }

    static int propertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        static_cast<Watcher*>(userdata)->apply(message);
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated).
    void apply(sd_bus_message* message) {
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, kSessionInterface) != 0)
            return;
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
            return;
        // Each entry must be consumed whole before its container is left, so the value of an
        // unrelated property is skipped. With Active false and IdleHint true, the first is stored
        // and the second passed over.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            int value = 0;
            if (sd_bus_message_read(message, "s", &name) < 0)
                return;
            if (std::strcmp(name, "Active") == 0 && sd_bus_message_read(message, "v", "b", &value) >= 0)
                current_.active = value != 0;
            else if (std::strcmp(name, "LockedHint") == 0 && sd_bus_message_read(message, "v", "b", &value) >= 0)
                current_.locked = value != 0;
            else if (sd_bus_message_skip(message, "v") < 0)
                return;
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        // Invalidated properties are listed by name without a value, so a fresh read is the only
        // way to learn them.
        if (sd_bus_message_enter_container(message, 'a', "s") < 0)
            return;
        const char* invalidated = nullptr;
        while (sd_bus_message_read(message, "s", &invalidated) > 0) {
            if (std::strcmp(invalidated, "Active") == 0 || std::strcmp(invalidated, "LockedHint") == 0)
                refreshNeeded_ = true;
        }
        sd_bus_message_exit_container(message);
    }

    BusConnection bus_;
    sd_bus_slot* match_ = nullptr;
    std::string path_;
    SessionState current_;
    bool refreshNeeded_ = false;
};

SessionProbe::SessionProbe() : SessionProbe(Options{}) {}

SessionProbe::SessionProbe(Options options) : options_(std::move(options)) {
    watcher_ = std::make_unique<Watcher>(options_);
    if (!watcher_->connected()) {
        // With no watcher no thread starts, and state_ keeps its defaults: active, unlocked,
        // logind unavailable.
        watcher_.reset();
        return;
    }
    // Set before the thread exists, so no lock is needed here.
    state_ = watcher_->current();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "zelvor-session");
        watcher_->run(wake_, [this](const SessionState& next) { publish(next); });
    });
}

// The wake must come before the join, or the thread could wait on the bus forever. Joining here
// also ends its use of the watcher, mutex and options before they are destroyed.
SessionProbe::~SessionProbe() {
    wake_.raise();
    if (thread_.joinable())
        thread_.join();
}

void SessionProbe::publish(const SessionState& next) {
    {
        std::lock_guard lock(mutex_);
        if (next == state_)
            return;
        state_ = next;
    }
    // The handler runs after the lock is released, so it can call state() without deadlocking on
    // the non-recursive mutex.
    if (options_.onChange)
        options_.onChange(next);
}

SessionState SessionProbe::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace zelvor
