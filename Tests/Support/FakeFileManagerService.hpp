/*
 * Stands in for a desktop file manager. The constructor gives bus_ one callable that opens the
 * connection and one that publishes the object and takes the name, and bus_ runs both on its own
 * thread. From then on handle appends to calls_ there under mutex_, while the test reads a copy
 * through calls(). A call is stored before its reply is sent, so a client that has its answer
 * finds the call listed.
 */
#pragma once
// A file manager on a private bus: owns org.freedesktop.FileManager1 and
// records every ShowItems and ShowFolders call. Runs on a thread of its own.

#include "Support/FakeBusService.hpp"
#include "ZelvorPlatform/System/BusConnection.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace zelvor::test {

class FakeFileManagerService {
public:
    struct Call {
        std::string method;
        std::vector<std::string> uris;
        std::string startupID;

        friend bool operator==(const Call&, const Call&) = default;
    };

    explicit FakeFileManagerService(const std::string& busAddress)
        : bus_([busAddress] { return BusConnection::openSession(busAddress); },
               [this](sd_bus* bus) {
                   // Object first, name second: a client that sees the name owned can already
                   // reach the object. If either step fails, ready() is false.
                   return sd_bus_add_object(bus, nullptr, "/org/freedesktop/FileManager1", &FakeFileManagerService::handle,
                                            this) >= 0 &&
                          sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) >= 0;
               }) {}
    FakeFileManagerService(const FakeFileManagerService&) = delete;
    FakeFileManagerService& operator=(const FakeFileManagerService&) = delete;

    bool ready() const { return bus_.ready(); }
    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static int handle(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto& self = *static_cast<FakeFileManagerService*>(userdata);
        for (const char* method : {"ShowItems", "ShowFolders"}) {
            if (!sd_bus_message_is_method_call(message, "org.freedesktop.FileManager1", method)) continue;
            Call call{method, {}, {}};
            char** uris = nullptr;
            const char* startupID = nullptr;
            if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startupID) < 0)
                return -EINVAL;
            // The array and its strings are allocated for the caller, so each is freed once
            // copied; an empty list may come as null.
            for (char** uri = uris; uri && *uri; ++uri) {
                call.uris.emplace_back(*uri);
                free(*uri);
            }
            free(uris);
            // startupID points into the message, which keeps ownership, so it is copied and not
            // freed.
            call.startupID = startupID;
            {
                const std::lock_guard lock(self.mutex_);
                self.calls_.push_back(std::move(call));
            }
            return sd_bus_reply_method_return(message, "");
        }
        // A null interface and member match any method call, so other calls get an error reply;
        // signals and the like fall through to 0, unhandled.
        if (sd_bus_message_is_method_call(message, nullptr, nullptr))
            return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "not a method of this file manager");
        return 0;
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    // Last: its thread is joined before the fields it serves go.
    FakeBusService bus_;
};

} // namespace zelvor::test
