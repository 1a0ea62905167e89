/*
 * Runs a thread that turns kernel routing events and NetworkManager's answers into a series of
 * differing paths. A Watch on that thread's stack holds the latest routing snapshot and metered
 * value; a change in either leads to publish, which combines them and calls the handler if the
 * result is new. It subscribes, takes a first reading, then loops over bus work, polling and
 * draining events until told to stop. The owner shares only the handler and the stop signal with
 * it.
 */
#include "ZelvorPlatform/System/NetworkPathMonitor.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/System/RoutingTable.hpp"
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <vector>

namespace zelvor {
namespace {

constexpr const char* kManagerService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
// A larger receive buffer makes lost events rarer during bursts; the kernel may grant less than is
// asked for.
constexpr int kEventBufferBytes = 1 << 20;

enum class Drain { changed, quiet, failed };

// Empties the event socket; the events only say that something changed, the
// next dump says what. A lost event (ENOBUFS) is a change like any other.
Drain drainEvents(int fd) {
    // A message longer than the buffer is cut off, which does no harm because the contents are
    // never looked at.
    std::vector<unsigned char> buffer(64 * 1024);
    bool changed = false;
    for (;;) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            changed = true;
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed ? Drain::changed : Drain::quiet;
        // Reached on any other error or a zero-length read; the caller then gives up the socket.
        return Drain::failed;
    }
}

} // namespace

// Everything the monitor's thread owns.
class NetworkPathMonitor::Watch {
public:
    // The handler and the stop signal are held by reference and must outlive this object, while
    // the options are owned.
    Watch(const UpdateHandler& onUpdate, const WakeSignal& stop, NetworkPathMonitorOptions options)
        : onUpdate_(onUpdate), stop_(stop), options_(std::move(options)) {}

    void run() {
        try {
            events_ = openRoutingSocket(routingChangeGroups(), true);
            ::setsockopt(events_.get(), SOL_SOCKET, SO_RCVBUF, &kEventBufferBytes, sizeof kEventBufferBytes);
        } catch (const PlatformError&) {
            // The monitor goes on without a routing socket: the path is then reported as
            // unavailable.
            events_ = UniqueFd();
        }
        watchManager();
        rereadRouting();
        publish();
        while (waitForChange()) {
        }
    }

private:
    // Subscribing comes before the first reading, so no change falls between them.
    void watchManager() {
        bus_ = BusConnection::open(options_.busAddress);
        if (!bus_) {
            // Sets only the flag, because settleMetered would publish at once, before the routing
            // state has been read.
            meteredSettled_ = true;
            return;
        }
        bus_.watchSignals("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                          "path='" + std::string(kManagerPath) + "'",
                          &Watch::managerChanged, this);
        // Catches NetworkManager appearing on or leaving the bus. Both rules lead to the same
        // callback, which ignores the signal's contents and simply asks again.
        bus_.watchSignals("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                              std::string(kManagerService) + "'",
                          &Watch::managerChanged, this);
        requestMetered();
    }

    void requestMetered() {
        // Overwriting the cookie disowns any earlier request still under way, so only the newest
        // answer counts.
        pendingCookie_ = bus_.requestProperty(kManagerService, kManagerPath, kManagerService, "Metered",
                                              &Watch::meteredAnswered, this);
        if (pendingCookie_ == 0) settleMetered(std::nullopt);
    }

    void settleMetered(std::optional<std::uint32_t> metered) {
        metered_ = metered;
        meteredSettled_ = true;
        publish();
    }

    static int meteredAnswered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Watch*>(userdata);
        // After two quick signals with cookies 7 and 8, the reply to 7 differs from the pending 8
        // and is dropped.
        if (self.pendingCookie_ == 0 || BusConnection::replyCookie(reply) != self.pendingCookie_) return 0;
        self.pendingCookie_ = 0;
        std::uint32_t metered = 0;
        // The property arrives as a variant holding an unsigned 32-bit number. An error, which is
        // also how a call that timed out ends, or a value of another type counts as no answer.
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "v", "u", &metered) < 0)
            self.settleMetered(std::nullopt);
        else
            self.settleMetered(metered);
        return 0;
    }

    static int managerChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Watch*>(userdata)->requestMetered();
        return 0;
    }

    void rereadRouting() {
        if (!events_) {
            // Clears the old snapshot so that the path turns unavailable instead of repeating
            // outdated routes.
            routing_.reset();
            return;
        }
        try {
            routing_ = readRoutingState(options_.sysfsNet);
        } catch (const PlatformError&) {
            routing_.reset();
        }
    }

    // Holds the first path back until NetworkManager has answered, so it does
    // not begin with a guess about metering.
    void publish() {
        if (!meteredSettled_) return;
        NetworkPath path;
        // Without a snapshot the path keeps its default status, unavailable, and the metering
        // flags are left out.
        if (routing_) path = networkPath(*routing_, meteredFlags(metered_));
        // Nothing has been delivered before the first path, so that one passes whatever it holds.
        if (delivered_ && *delivered_ == path) return;
        delivered_ = path;
        onUpdate_(path);
    }

    // One round of waiting and handling; false when told to stop.
    bool waitForChange() {
        // Runs before the poll because sd-bus may hold messages it has already read, which the
        // descriptor would no longer announce. On a lost connection the pending cookie goes with
        // it and metering becomes absent, while routing is still followed.
        if (bus_ && !bus_.processPending()) {
            bus_ = BusConnection();
            pendingCookie_ = 0;
            settleMetered(std::nullopt);
        }
        // poll skips an entry with a negative descriptor and leaves its revents at 0, so both
        // places stay fixed even when one source is gone.
        pollfd entries[2] = {{events_ ? events_.get() : -1, POLLIN, 0},
                             {bus_ ? bus_.fd() : -1, bus_ ? bus_.events() : short{0}, 0}};
        if (!pollUnlessStopped(entries, stop_, bus_ ? bus_.timeoutMilliseconds() : -1)) return false;
        // Bus traffic needs no branch here: it only ends the wait, and the next round processes
        // it.
        if (entries[0].revents != 0) {
            const Drain drain = drainEvents(events_.get());
            // The socket is closed before the reread, which then finds none and clears the
            // snapshot, so publish reports the path as unavailable.
            if (drain == Drain::failed) events_ = UniqueFd();
            if (drain != Drain::quiet) {
                rereadRouting();
                publish();
            }
        }
        return true;
    }

    const UpdateHandler& onUpdate_;
    const WakeSignal& stop_;
    NetworkPathMonitorOptions options_;
    UniqueFd events_;
    BusConnection bus_;
    std::uint64_t pendingCookie_ = 0;
    std::optional<std::uint32_t> metered_;
    // Never goes back to false, so later requests do not hold paths back; the previous metered
    // value is used until the new answer comes.
    bool meteredSettled_ = false;
    std::optional<RoutingState> routing_;
    std::optional<NetworkPath> delivered_;
};

// The thread starts inside the initializer list and uses onUpdate_ and stop_ at once, so thread_
// must stay the last member declared.
NetworkPathMonitor::NetworkPathMonitor(UpdateHandler onUpdate, NetworkPathMonitorOptions options)
    : onUpdate_(std::move(onUpdate)), thread_([this, options = std::move(options)]() mutable {
          Watch(onUpdate_, stop_, std::move(options)).run();
      }) {}

NetworkPathMonitor::~NetworkPathMonitor() {
    // The signal must come before the join, since the loop ends on it. Destroying the monitor from
    // inside its own handler would make the thread join itself.
    stop_.raise();
    thread_.join();
}

} // namespace zelvor
