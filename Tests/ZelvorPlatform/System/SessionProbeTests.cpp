// The session probe against a private D-Bus bus, with a small logind stand-in
// that serves one session's Active and LockedHint.

#include "Support/DbusSessionFixture.hpp"

#include "ZelvorPlatform/System/SessionProbe.hpp"
#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

constexpr const char* kSessionID = "c7";

// Serves org.freedesktop.login1.Session for one session on its own thread.
// Active announces new values; LockedHint only says it is out of date, so
// both ways a real service may signal a change are covered.
class FakeLogind {
public:
    // The object is added before the name is requested, so a client that sees the name also finds
    // the session. The thread starts last: until then the constructor alone uses the bus
    // connection, afterwards the service thread does.
    explicit FakeLogind(const std::string& address, bool active = true, bool locked = false)
        : active_(active), locked_(locked) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            throw std::runtime_error("fake logind cannot reach the bus");
        char* path = nullptr;
        // The encoder allocates the path, here ending in session/c7, so it is copied into path_
        // and freed with free().
        sd_bus_path_encode("/org/freedesktop/login1/session", kSessionID, &path);
        path_ = path;
        std::free(path);
        if (sd_bus_add_object_vtable(bus_, &object_, path_.c_str(), "org.freedesktop.login1.Session", kVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            throw std::runtime_error("fake logind cannot publish its session");
        thread_ = std::thread([this] { serve(); });
    }

    // The service thread must be joined before the slot and the bus are released, because it uses
    // both. Raising the wake signal ends its poll early instead of letting the timeout run out.
    ~FakeLogind() {
        stop_ = true;
        wake_.raise();
        thread_.join();
        sd_bus_slot_unref(object_);
        sd_bus_flush_close_unref(bus_);
    }

    // Changes the values and announces them from the service's thread.
    void set(bool active, bool locked) {
        {
            // Only stores the request. A second call before the service thread has applied the
            // first replaces it, so a test should wait for one state before it sets the next.
            std::lock_guard lock(mutex_);
            pendingActive_ = active;
            pendingLocked_ = locked;
            pending_ = true;
        }
        wake_.raise();
    }

private:
    // The D-Bus type b takes an int in sd-bus, hence the 1 or 0. The getters run on the service
    // thread, inside sd_bus_process or while a change signal is being built, so they read the
    // values without the mutex.
    static int getActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(self)->active_ ? 1 : 0);
    }
    static int getLocked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(self)->locked_ ? 1 : 0);
    }

    void serve() {
        while (!stop_) {
            // Processes until nothing is left, because messages already read into the connection's
            // buffer would not make poll return.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            applyPending();
            pollfd entries[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                 {wake_.fileDescriptor(), POLLIN, 0}};
            // A set() that comes after applyPending() leaves the wake descriptor readable, so poll
            // returns at once and the next round applies it. The 100 ms limit also makes the loop
            // look at stop_ again regularly.
            poll(entries, 2, 100);
            if (entries[1].revents & POLLIN)
                wake_.clear();
        }
    }

    // Runs on the service thread, so that signals are sent from the same thread that processes the
    // bus. The comparison comes before the assignment, and the assignment before the signals,
    // because the Active signal fetches its new value through getActive().
    void applyPending() {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return;
        pending_ = false;
        const bool activeChanged = active_ != pendingActive_;
        const bool lockedChanged = locked_ != pendingLocked_;
        active_ = pendingActive_;
        locked_ = pendingLocked_;
        if (activeChanged)
            sd_bus_emit_properties_changed(bus_, path_.c_str(), "org.freedesktop.login1.Session", "Active", nullptr);
        if (lockedChanged)
            sd_bus_emit_properties_changed(bus_, path_.c_str(), "org.freedesktop.login1.Session", "LockedHint", nullptr);
        // Sends the queued signals now rather than leaving them until the bus is next processed.
        sd_bus_flush(bus_);
    }

    static const sd_bus_vtable kVtable[];

    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    std::string path_;
    // These two are the served values. After the constructor only the service thread touches them;
    // other threads go through the pending values.
    bool active_;
    bool locked_;
    std::mutex mutex_;
    // The pending values are guarded by mutex_ and carry a request from set() to the service
    // thread.
    bool pending_ = false;
    bool pendingActive_ = true;
    bool pendingLocked_ = false;
    // Atomic because the destructor writes it while the service thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    WakeSignal wake_;
    std::thread thread_;
};

// The offset of 0 makes sd-bus hand the getters the registered object pointer itself, which they
// cast back to FakeLogind.
const sd_bus_vtable FakeLogind::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Active", "b", &FakeLogind::getActive, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LockedHint", "b", &FakeLogind::getLocked, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_VTABLE_END,
};

// The states a probe reported, for tests to wait on.
class ChangeLog {
public:
    // The handler captures this, so the log must outlive the probe; the test declares it first for
    // that reason.
    std::function<void(const SessionState&)> handler() {
        return [this](const SessionState& state) {
            {
                std::lock_guard lock(mutex_);
                states_.push_back(state);
            }
            changed_.notify_all();
        };
    }
    // Looks at the newest state only and waits up to 30 seconds. A state that arrived before the
    // call counts, and intermediate states are passed over.
    bool waitFor(const SessionState& wanted) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !states_.empty() && states_.back() == wanted; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SessionState> states_;
};

} // namespace

TEST(SessionProbe, FollowsActiveAndLockedHintOfTheSession) {
    DbusSessionFixture bus;
    FakeLogind logind(bus.address());
    ChangeLog changes;
    SessionProbe probe({bus.address(), kSessionID, changes.handler()});
    // The fields are active, locked and logind available. No wait is needed, because the
    // constructor has already read the session.
    EXPECT_EQ(probe.state(), (SessionState{true, false, true}));

    logind.set(true, true); // locked: announced by invalidation only
    ASSERT_TRUE(changes.waitFor({true, true, true}));
    EXPECT_TRUE(probe.isLocked());
    EXPECT_TRUE(probe.isActive());

    logind.set(false, true); // switched away: announced with its value
    ASSERT_TRUE(changes.waitFor({false, true, true}));
    EXPECT_FALSE(probe.isActive());

    // Both values change, so two signals go out and the probe may report a mixed state between
    // them. Waiting for the newest state to match tolerates that.
    logind.set(true, false);
    ASSERT_TRUE(changes.waitFor({true, false, true}));
    EXPECT_EQ(probe.state(), (SessionState{true, false, true}));
}

TEST(SessionProbe, ReadsAnInactiveSessionAtStart) {
    DbusSessionFixture bus;
    FakeLogind logind(bus.address(), false, true);
    // An empty handler is accepted; the state can then be read from the probe alone.
    SessionProbe probe({bus.address(), kSessionID, {}});
    EXPECT_EQ(probe.state(), (SessionState{false, true, true}));
}

struct AbsentLogindCase {
    const char* name;
    bool withBus;
    const char* sessionID;
};

// GoogleTest calls this to print the parameter, which gives a readable name instead of raw bytes.
void PrintTo(const AbsentLogindCase& c, std::ostream* os) { *os << c.name; }

class SessionProbeWithoutLogind : public ::testing::TestWithParam<AbsentLogindCase> {};

// Without logind the probe must fall back to active and unlocked, while the third field lets
// callers tell this fallback from a real answer.
TEST_P(SessionProbeWithoutLogind, SaysActiveUnlockedAndThatLogindIsAbsent) {
    std::optional<DbusSessionFixture> bus;
    if (GetParam().withBus)
        bus.emplace();
    const std::string address = bus ? bus->address() : "unix:path=/nonexistent/zelvornic-test-bus";
    SessionProbe probe({address, GetParam().sessionID, {}});
    EXPECT_EQ(probe.state(), (SessionState{true, false, false}));
    EXPECT_TRUE(probe.isActive());
    EXPECT_FALSE(probe.isLocked());
}

// The case names become part of the test names, so they must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SessionProbeWithoutLogind,
                         ::testing::Values(AbsentLogindCase{"busWithoutLogind", true, kSessionID},
                                           AbsentLogindCase{"noBus", false, kSessionID}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionProbe, OnThisMachineWithoutLogindTheCacheSaysActive) {
    // No system bus here, or no logind session for the test: either way the
    // probe must not block recording.
    SessionProbe probe;
    // The real machine may have logind, and then its session state cannot be predicted, so only
    // the fallback is checked.
    if (!probe.state().logindAvailable) {
        EXPECT_EQ(probe.state(), (SessionState{true, false, false}));
    }
}
