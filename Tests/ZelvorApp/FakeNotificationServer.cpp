/*
 * Serves the desktop notification interface over sd-bus and keeps what clients send for the test
 * to read. Incoming messages reach handle(), which tells the methods apart by name, passes Notify
 * on to notify() and answers the rest itself. In the other direction invokeAction, close and leave
 * run through bus_.perform to emit signals or give up the name. The recorded lists are shared
 * between the message callbacks and the test, so they are read and written under mutex_.
 */
#include "ZelvorApp/FakeNotificationServer.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"

#include <cstring>

namespace zelvor::test {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
} // namespace

// The object is added before the name is requested, so a client that finds the name also finds the
// object behind it. If either call fails the setup function returns false.
FakeNotificationServer::FakeNotificationServer(const std::string& busAddress, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)),
      bus_([busAddress] { return BusConnection::openSession(busAddress); },
           [this](sd_bus* bus) {
               return sd_bus_add_object(bus, nullptr, kPath, &FakeNotificationServer::handle, this) >= 0 &&
                      sd_bus_request_name(bus, kService, 0) >= 0;
           }) {}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() const {
    // The list is copied under the lock, so a test can go through its copy while further
    // notifications arrive.
    const std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

// Follows the sd-bus callback convention: a positive result means the message was handled, 0 lets
// other handlers see it, and a negative errno becomes an error reply to the caller.
int FakeNotificationServer::handle(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& self = *static_cast<FakeNotificationServer*>(userdata);
    if (sd_bus_message_is_method_call(message, kInterface, "Notify")) return self.notify(message);
    if (sd_bus_message_is_method_call(message, kInterface, "GetCapabilities")) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(message, &reply);
        // The reply is a single array of strings, filled one by one because its length is that of
        // capabilities_. The container must be closed before the message is sent.
        sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& capability : self.capabilities_) sd_bus_message_append(reply, "s", capability.c_str());
        sd_bus_message_close_container(reply);
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return 1;
    }
    if (sd_bus_message_is_method_call(message, kInterface, "CloseNotification")) {
        std::uint32_t id = 0;
        if (sd_bus_message_read(message, "u", &id) < 0) return -EINVAL;
        {
            const std::lock_guard lock(self.mutex_);
            // Noted before the reply goes out, so a client that has its answer can rely on the id
            // being in closed(). The id is not compared with shown_.
            self.closed_.push_back(id);
        }
        sd_bus_reply_method_return(message, "");
        sd_bus_emit_signal(sd_bus_message_get_bus(message), kPath, kInterface, "NotificationClosed", "uu", id, 3u);
        return 1;
    }
    // Any other method call on this object gets an error at once, so the caller does not wait for
    // a timeout.
    if (sd_bus_message_is_method_call(message, nullptr, nullptr))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "not a method of this server");
    return 0;
}

int FakeNotificationServer::notify(sd_bus_message* message) {
    Shown shown{};
    const char *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // Arguments are read in the order of the message, so each read starts where the last one
    // stopped. The char pointers belong to the message, which is why the texts are copied into
    // strings.
    if (sd_bus_message_read(message, "susss", &appName, &shown.replacesID, &icon, &summary, &body) < 0) return -EINVAL;
    shown.appName = appName;
    shown.icon = icon;
    shown.summary = summary;
    shown.body = body;
    if (sd_bus_message_enter_container(message, 'a', "s") < 0) return -EINVAL;
    const char* action = nullptr;
    while (sd_bus_message_read(message, "s", &action) > 0) shown.actions.emplace_back(action);
    sd_bus_message_exit_container(message);
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        const char* type = nullptr;
        sd_bus_message_peek_type(message, nullptr, &type);
        // A variant must be read with the type it holds, so the type is peeked at first. Strings
        // are kept as they are and a byte 2 becomes "2"; other types are skipped, because an entry
        // can only be left once all of it has been consumed.
        if (type && std::strcmp(type, "s") == 0) {
            const char* value = nullptr;
            sd_bus_message_read(message, "v", "s", &value);
            shown.hints[key] = value;
        } else if (type && std::strcmp(type, "y") == 0) {
            std::uint8_t value = 0;
            sd_bus_message_read(message, "v", "y", &value);
            shown.hints[key] = std::to_string(value);
        } else {
            sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    if (sd_bus_message_read(message, "i", &shown.expireTimeout) < 0) return -EINVAL;
    {
        const std::lock_guard lock(mutex_);
        // A replacement keeps the id it names and uses up no number: two new notifications get 41
        // and 42, and one replacing 41 gets 41 again. It is appended as a further entry, so shown_
        // holds the whole sequence rather than the current state.
        shown.id = shown.replacesID != 0 ? shown.replacesID : nextID_++;
        shown_.push_back(shown);
    }
    return sd_bus_reply_method_return(message, "u", shown.id);
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& key) {
    bus_.perform([id, key](sd_bus* bus) { sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, key.c_str()); });
}

// Only emits the signal. closed_ is left alone, since it lists what clients asked to close.
void FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    bus_.perform([id, reason](sd_bus* bus) { sd_bus_emit_signal(bus, kPath, kInterface, "NotificationClosed", "uu", id, reason); });
}

void FakeNotificationServer::leave() {
    // Only the name goes; the recorded lists stay readable afterwards.
    bus_.perform([](sd_bus* bus) { sd_bus_release_name(bus, kService); });
}

} // namespace zelvor::test
