/*
 * A dedicated thread turns D-Bus traffic into one atomic value that other threads read without a
 * lock. It opens the bus, subscribes to property and name-owner changes, then asks the endpoints
 * in order for the active profile, moving on when one replies with an error. Every outcome, a
 * missing or lost bus included, goes through publish(), which stores the value and calls the
 * handler only when it differs from the stored one.
 */
#include "ZelvorPlatform/System/PowerProfileMonitor.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <cstring>

namespace zelvor {

// The monitor thread's bus state: one reading in flight at a time; answers
// to older readings are told apart by their cookie and ignored.
class PowerProfileMonitor::Watch {
public:
    Watch(PowerProfileMonitor& owner, BusConnection& bus) : owner_(owner), bus_(bus) {}

    // Listens before the first reading, so no change falls in between.
    void begin() {
        for (const Endpoint& endpoint : kEndpoints) {
            bus_.watchSignals("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                              "path='" + std::string(endpoint.path) + "'",
                              &Watch::changed, this);
            bus_.watchSignals("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                              "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                                  std::string(endpoint.service) + "'",
                              &Watch::changed, this);
        }
        readFrom(0);
    }

private:
    // Asks one endpoint for the active profile; when it does not answer, the next.
    void readFrom(std::size_t index) {
        // Clearing the cookie first makes an answer to any earlier request stale, even if no new
        // request follows.
        pendingCookie_ = 0;
        // The end of the list means that no endpoint answered: with two entries, an error from
        // index 1 leads to readFrom(2), which reports false.
        if (index >= std::size(kEndpoints)) {
            owner_.publish(false);
            return;
        }
        const Endpoint& endpoint = kEndpoints[index];
        pendingEndpoint_ = index;
        pendingCookie_ =
            bus_.requestProperty(endpoint.service, endpoint.path, endpoint.interface, "ActiveProfile", &Watch::answered, this);
        // Zero also means that nothing is in flight, so answered() would accept no reply; the
        // result is reported now instead of being awaited.
        if (pendingCookie_ == 0) owner_.publish(false);
    }

    static int answered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Watch*>(userdata);
        if (self.pendingCookie_ == 0 || BusConnection::replyCookie(reply) != self.pendingCookie_) return 0;
        const char* profile = nullptr;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "v", "s", &profile) < 0) {
            self.readFrom(self.pendingEndpoint_ + 1);
            return 0;
        }
        self.pendingCookie_ = 0;
        self.owner_.publish(std::strcmp(profile, "power-saver") == 0);
        return 0;
    }

    // The signal's content is not used. Each one restarts at the first endpoint, so a change of
    // name owner also changes which endpoint is preferred.
    static int changed(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Watch*>(userdata)->readFrom(0);
        return 0;
    }

    PowerProfileMonitor& owner_;
    BusConnection& bus_;
    std::uint64_t pendingCookie_ = 0;
    std::size_t pendingEndpoint_ = 0;
};

// The thread starts during member initialization. It uses onChange_, state_ and stop_, so thread_
// must stay declared after them.
PowerProfileMonitor::PowerProfileMonitor(ChangeHandler onChange, std::optional<std::string> busAddress)
    : onChange_(std::move(onChange)),
      thread_([this, address = std::move(busAddress)]() mutable { run(std::move(address)); }) {}

PowerProfileMonitor::~PowerProfileMonitor() {
    stop_.raise();
    thread_.join();
}

std::optional<bool> PowerProfileMonitor::powerSaver() const {
    const int state = state_.load(std::memory_order_acquire);
    if (state < 0) return std::nullopt;
    return state == 1;
}

// The initial -1 differs from both 0 and 1, so the first reading is reported even when it is
// false; a repeated value is dropped.
void PowerProfileMonitor::publish(bool powerSaver) {
    const int next = powerSaver ? 1 : 0;
    if (state_.exchange(next, std::memory_order_acq_rel) != next && onChange_) onChange_(powerSaver);
}

void PowerProfileMonitor::run(std::optional<std::string> busAddress) {
    BusConnection bus = BusConnection::open(busAddress);
    if (!bus) {
        publish(false);
        pollUnlessStopped({}, stop_, -1);
        return;
    }
    // The bus callbacks hold this object's address, so it must stay in place for as long as the
    // loop below processes messages.
    Watch watch(*this, bus);
    watch.begin();
    for (;;) {
        if (!bus.processPending()) {
            // The bus is gone, and the daemon with it as far as anyone here can tell.
            publish(false);
            pollUnlessStopped({}, stop_, -1);
            return;
        }
        if (!bus.waitUnlessStopped(stop_)) return;
    }
}

} // namespace zelvor
