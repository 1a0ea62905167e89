/*
 * Runs a notification client on a single thread, which owns the bus connection and the Session
 * built around it. Public calls become jobs in work_, guarded by mutex_, and wake_ pulls the
 * thread out of its poll to run them in order. Session sends each notification as an asynchronous
 * call, and the server's answer and signals come back on that same thread, so the Session fields
 * need no lock. Raising stop_ ends the loop, and the destructor then joins the thread.
 */
#include "ZelvorPlatform/Desktop/DesktopNotifications.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <cstring>
#include <future>

namespace zelvor {

namespace {

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

} // namespace

// The client thread's bus state: the name's current owner and what it can do.
class DesktopNotifications::Session {
public:
    Session(DesktopNotifications& owner, BusConnection& bus) : owner_(owner), bus_(bus) {}

    // The owner is asked for only after the watch on NameOwnerChanged is requested, so that a
    // change in between is not missed.
    void begin() {
        bus_.watchSignals(std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                              kService + "'",
                          &Session::ownerChanged, this);
        bus_.watchSignals(std::string("type='signal',sender='") + kService + "',path='" + kPath + "',interface='" +
                              kInterface + "'",
                          &Session::serverSignal, this);
        askForOwner();
    }

    void notify(const Notification& notification, const std::function<void(std::optional<std::uint32_t>)>& done) {
        // Must come before the body is written, since the answer decides whether the body is
        // escaped. The call blocks this thread until the server replies or the call fails.
        ensureCapabilities();
        Message call;
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &raw, kService, kPath, kInterface, "Notify") < 0) {
            done(std::nullopt);
            return;
        }
        call.reset(raw);
        const std::string body = bodyMarkup_ ? escapeMarkup(notification.body) : notification.body;
        // Notify takes the signature susssasa{sv}i, so the fields must be appended in exactly this
        // order. The first failure turns ok false, and the short-circuit skips the remaining
        // appends.
        bool ok = sd_bus_message_append(call.get(), "susss", notification.appName.c_str(), notification.replacesID, "",
                                        notification.summary.c_str(), body.c_str()) >= 0;
        ok = ok && sd_bus_message_open_container(call.get(), 'a', "s") >= 0;
        // Actions travel as one flat string array with keys and labels alternating, so the pair
        // default and Open becomes two neighbouring strings.
        for (const auto& [key, label] : notification.actions)
            ok = ok && sd_bus_message_append(call.get(), "ss", key.c_str(), label.c_str()) >= 0;
        ok = ok && sd_bus_message_close_container(call.get()) >= 0;
        ok = ok && sd_bus_message_open_container(call.get(), 'a', "{sv}") >= 0;
        if (!notification.desktopEntry.empty())
            ok = ok && sd_bus_message_append(call.get(), "{sv}", "desktop-entry", "s", notification.desktopEntry.c_str()) >= 0;
        ok = ok && sd_bus_message_append(call.get(), "{sv}", "urgency", "y", std::uint8_t{1}) >= 0;
        ok = ok && sd_bus_message_close_container(call.get()) >= 0;
        ok = ok && sd_bus_message_append(call.get(), "i", notification.expireTimeout) >= 0;
        if (!ok) {
            done(std::nullopt);
            return;
        }
        // The reply arrives after this job and its captures are gone, so the callback gets a heap
        // copy of done.
        auto* pending = new Completion(done);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(bus_.get(), &slot, call.get(), &Session::notified, pending,
                              BusConnection::kCallTimeoutMicroseconds) < 0) {
            // No slot was created to take the copy over, so it is freed by hand.
            delete pending;
            done(std::nullopt);
            return;
        }
        // The slot owns the completion from here, also when the bus closes first.
        sd_bus_slot_set_destroy_callback(slot, [](void* completion) { delete static_cast<Completion*>(completion); });
        // A floating slot belongs to the bus. Without this, dropping our reference on the next
        // line would cancel the call.
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    }

    void close(std::uint32_t id) {
        // No callback is given, so a refusal by the server goes unnoticed.
        sd_bus_call_method_async(bus_.get(), nullptr, kService, kPath, kInterface, "CloseNotification", nullptr, nullptr,
                                 "u", id);
    }

private:
    using Completion = std::function<void(std::optional<std::uint32_t>)>;

    static int notified(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* done = static_cast<Completion*>(userdata);
        std::uint32_t id = 0;
        // A timeout reaches this point too, as an error reply that sd-bus makes itself.
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &id) < 0)
            (*done)(std::nullopt);
        else
            (*done)(id);
        return 0;
    }

    void askForOwner() {
        sd_bus_call_method_async(bus_.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner", &Session::ownerAnswered, this, "s", kService);
    }

    static int ownerAnswered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Session*>(userdata);
        const char* owner = nullptr;
        // An error means that nobody owns the name yet, and owner_unique_ is left as it is.
        if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "s", &owner) >= 0)
            self.setOwner(owner);
        return 0;
    }

    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* previous = nullptr;
        const char* next = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &previous, &next) >= 0 && std::strcmp(name, kService) == 0)
            static_cast<Session*>(userdata)->setOwner(next);
        return 0;
    }

    // An empty name means that there is no owner. The same owner reported twice changes nothing,
    // but a move from :1.12 to :1.40 forgets the capabilities, so the next notification asks the
    // new server.
    void setOwner(const char* owner) {
        const std::string next = owner ? owner : "";
        if (next == owner_unique_) return;
        owner_unique_ = next;
        capabilitiesKnown_ = false;
        bodyMarkup_ = false;
    }

    // Asked once per server, before its first notification.
    void ensureCapabilities() {
        if (capabilitiesKnown_) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        // On failure capabilitiesKnown_ stays false, so this notification goes out with its body
        // unescaped and the next one asks again.
        if (sd_bus_call_method(bus_.get(), kService, kPath, kInterface, "GetCapabilities", &error, &raw, "") < 0) {
            sd_bus_error_free(&error);
            return;
        }
        Message reply(raw);
        bodyMarkup_ = false;
        if (sd_bus_message_enter_container(reply.get(), 'a', "s") >= 0) {
            const char* capability = nullptr;
            while (sd_bus_message_read(reply.get(), "s", &capability) > 0)
                bodyMarkup_ = bodyMarkup_ || std::strcmp(capability, "body-markup") == 0;
        }
        // The server that answered owns the name now.
        if (const char* sender = sd_bus_message_get_sender(reply.get()); sender && owner_unique_.empty())
            owner_unique_ = sender;
        // The owner was stored directly rather than through setOwner, which would have reset the
        // bodyMarkup_ value just read.
        capabilitiesKnown_ = true;
    }

    static int serverSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Session*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        // Messages carry the sender's unique name, such as :1.12, not the well-known one, so that
        // is what gets compared. While no owner is known, signals are dropped.
        if (!sender || self.owner_unique_.empty() || self.owner_unique_ != sender) return 0;
        std::uint32_t id = 0;
        if (sd_bus_message_is_signal(message, kInterface, "ActionInvoked")) {
            const char* key = nullptr;
            if (sd_bus_message_read(message, "us", &id, &key) >= 0 && self.owner_.handlers_.actionInvoked)
                self.owner_.handlers_.actionInvoked(id, key);
        } else if (sd_bus_message_is_signal(message, kInterface, "NotificationClosed")) {
            std::uint32_t reason = 0;
            if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && self.owner_.handlers_.closed)
                self.owner_.handlers_.closed(id, reason);
        }
        return 0;
    }

    DesktopNotifications& owner_;
    BusConnection& bus_;
    std::string owner_unique_;
    bool capabilitiesKnown_ = false;
    bool bodyMarkup_ = false;
};

DesktopNotifications::DesktopNotifications(Handlers handlers, std::optional<std::string> busAddress)
    : handlers_(std::move(handlers)) {
    std::promise<bool> started;
    auto result = started.get_future();
    thread_ = std::thread([this, address = std::move(busAddress), &started]() mutable {
        run(std::move(address), [&started](bool ok) { started.set_value(ok); });
    });
    // Waits for the thread's connection attempt, so available_ is settled before notify or close
    // can be called and needs no lock.
    available_ = result.get();
}

DesktopNotifications::~DesktopNotifications() {
    // Jobs still waiting in work_ when the loop ends are discarded without running.
    stop_.raise();
    thread_.join();
}

void DesktopNotifications::post(std::function<void(Session&)> work) {
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Raised after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    wake_.raise();
}

void DesktopNotifications::notify(Notification notification, std::function<void(std::optional<std::uint32_t>)> done) {
    // Without a bus the thread has already returned and would never run a job, so done is called
    // right here on the caller's thread.
    if (!available_) {
        done(std::nullopt);
        return;
    }
    post([notification = std::move(notification), done = std::move(done)](Session& session) {
        session.notify(notification, done);
    });
}

void DesktopNotifications::close(std::uint32_t id) {
    if (available_) post([id](Session& session) { session.close(id); });
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b & c
// becomes a&lt;b &amp; c.
std::string DesktopNotifications::escapeMarkup(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

void DesktopNotifications::run(std::optional<std::string> busAddress, std::function<void(bool)> started) {
    BusConnection bus = BusConnection::openSession(busAddress);
    started(static_cast<bool>(bus));
    if (!bus) return;
    Session session(*this, bus);
    session.begin();
    for (;;) {
        if (!bus.processPending()) {
            // A false result ends the processing; the thread then sleeps without a timeout until
            // stop_ is raised.
            pollUnlessStopped({}, stop_, -1);
            return;
        }
        // sd-bus can hold messages it has already read from the socket, which the descriptor no
        // longer announces, so processing comes before each poll. Events and timeout change with
        // the connection's state and are fetched anew every round.
        pollfd entries[2] = {{bus.fd(), bus.events(), 0}, {wake_.fileDescriptor(), POLLIN, 0}};
        if (!pollUnlessStopped(entries, stop_, bus.timeoutMilliseconds())) return;
        if (entries[1].revents != 0) {
            // Cleared before the queue is taken: a job posted after the swap raises the signal
            // again and gets another round. In the reverse order its wake-up could be erased and
            // the job left waiting.
            wake_.clear();
            std::vector<std::function<void(Session&)>> work;
            {
                const std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            // The jobs run without the lock, so a completion may call notify or close itself
            // without deadlocking.
            for (auto& job : work) job(session);
        }
    }
}

} // namespace zelvor
