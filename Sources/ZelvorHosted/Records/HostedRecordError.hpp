#pragma once
#include <stdexcept>
#include <string_view>

namespace zelvor {

// A clip's hosted record that fails its checks: too large, not a plain file,
// or naming another service, report or address than it may. The sentence is
// the hosted client's own for an unexpected answer of the service, since the
// record holds what the service once answered.
class HostedRecordError : public std::runtime_error {
public:
    static constexpr std::string_view message =
        "The report service returned an unexpected response. Please try again.";
    HostedRecordError() : std::runtime_error(std::string(message)) {}
};

} // namespace zelvor
