#pragma once
#include "Support/FakeBusService.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zelvor::test {

// A stand-in daemon on a private bus: owns `service` and answers Properties.Get
// for one property of `interface` at `path`, on a thread of its own.
class FakePropertyService {
public:
    using Value = std::variant<std::string, std::uint32_t>;

    FakePropertyService(const std::string& busAddress, std::string service, std::string path, std::string interface,
                        std::string property, Value value);
    FakePropertyService(const FakePropertyService&) = delete;
    FakePropertyService& operator=(const FakePropertyService&) = delete;

    // True once the service owns its name.
    bool ready() const { return bus_.ready(); }
    // Changes the value and announces it with PropertiesChanged.
    void set(Value value);
    // Gives the name up, as a daemon does when it exits.
    void leave();

private:
    static int handle(sd_bus_message* message, void* userdata, sd_bus_error* error);

    std::string service_;
    std::string path_;
    std::string interface_;
    std::string property_;
    Value value_;
    // Last: its thread is joined before the fields it serves go.
    FakeBusService bus_;
};

} // namespace zelvor::test
