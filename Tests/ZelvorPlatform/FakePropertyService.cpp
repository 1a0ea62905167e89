/*
 * Serves one D-Bus property from one object on a private bus. Incoming calls reach handle, which
 * compares the requested names with the stored ones and replies with the stored value. set and
 * leave pass their work to perform, which hands them the connection, and both replies and change
 * signals encode the value through appendValue.
 */
#include "ZelvorPlatform/FakePropertyService.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"


namespace zelvor::test {

FakePropertyService::FakePropertyService(const std::string& busAddress, std::string service, std::string path,
                                         std::string interface, std::string property, Value value)
    : service_(std::move(service)), path_(std::move(path)), interface_(std::move(interface)),
      property_(std::move(property)), value_(std::move(value)),
      bus_([busAddress] { return BusConnection::open(busAddress); },
           [this](sd_bus* bus) {
               // The object is added before the name is requested, so a client that sees the name
               // appear can already read the property.
               return sd_bus_add_object(bus, nullptr, path_.c_str(), &FakePropertyService::handle, this) >= 0 &&
                      sd_bus_request_name(bus, service_.c_str(), 0) >= 0;
           }) {}

namespace {

int appendValue(sd_bus_message* message, const FakePropertyService::Value& value) {
    // The value travels inside a variant "v", and the type held picks the inner signature: "s" for
    // text, "u" for an unsigned 32-bit number.
    if (const auto* text = std::get_if<std::string>(&value)) return sd_bus_message_append(message, "v", "s", text->c_str());
    return sd_bus_message_append(message, "v", "u", std::get<std::uint32_t>(value));
}

} // namespace

int FakePropertyService::handle(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& self = *static_cast<FakePropertyService*>(userdata);
    // Returning 0 tells sd-bus the message was not handled here, so it goes on to its other
    // handlers.
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) return 0;
    const char* interface = nullptr;
    const char* property = nullptr;
    if (sd_bus_message_read(message, "ss", &interface, &property) < 0) return -EINVAL;
    if (self.interface_ != interface || self.property_ != property)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(message, &reply) < 0) return -ENOMEM;
    int result = appendValue(reply, self.value_);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // A positive result marks the call as answered; a negative one is an errno.
    return result < 0 ? result : 1;
}

void FakePropertyService::set(Value value) {
    bus_.perform([this, value = std::move(value)](sd_bus* bus) {
        // Stored before the signal goes out, so a client that answers the signal with Get reads
        // the new value.
        value_ = value;
        sd_bus_message* signal = nullptr;
        if (sd_bus_message_new_signal(bus, &signal, path_.c_str(), "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged") < 0)
            return;
        sd_bus_message_append(signal, "s", interface_.c_str());
        // The signal body is "sa{sv}as": the interface, a dictionary with one changed entry, then
        // an empty list of invalidated names.
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_open_container(signal, 'e', "sv");
        sd_bus_message_append(signal, "s", property_.c_str());
        appendValue(signal, value_);
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_message_append(signal, "as", 0);
        sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
    });
}

void FakePropertyService::leave() {
    bus_.perform([this](sd_bus* bus) { sd_bus_release_name(bus, service_.c_str()); });
}

} // namespace zelvor::test
