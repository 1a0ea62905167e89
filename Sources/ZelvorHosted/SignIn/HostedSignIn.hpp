#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace zelvor {

// Where the device's sign-in stands, as the stored credential tells it.
enum class HostedSignInStatus { signedOut, pending, approved };

std::string_view name(HostedSignInStatus status);

// What a started sign-in shows the user: the page where the code is
// approved, the code, when it lapses and how often to ask again.
struct HostedSignInChallenge {
    std::string verificationURL;
    std::string pairingCode;
    std::chrono::system_clock::time_point expiresAt;
    int pollIntervalSeconds = 0;

    friend bool operator==(const HostedSignInChallenge&, const HostedSignInChallenge&) = default;
};

} // namespace zelvor
