#pragma once
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The sign-in approval page the service names is opened in the browser only
// when it is an https page of the service's own origin: the address comes
// from the network, and anything else (another site, a file, a custom scheme
// that launches some other program) must not be handed to the desktop.
class HostedVerificationPage {
public:
    HostedVerificationPage() = delete;

    // The absolute address to open, resolved against the origin; none when
    // it leaves the origin, is not https or carries a user or a fragment.
    static std::optional<std::string> checked(const HostedServiceConfiguration& configuration,
                                              std::string_view address);

    // What the user reads when the browser could not open the page: the
    // address, to open by hand.
    static std::string openByHandText(const std::string& address);
    static constexpr const char* refusedText =
        "The service sent a sign-in page outside its own address, so it was not opened. Try signing in again.";
};

} // namespace zelvor
