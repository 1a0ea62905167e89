#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The device credential of a sign-in: the token the service issued, when it
// lapses and whether the user approved the pairing in the browser.
struct HostedCredential {
    std::string accessToken;
    std::chrono::system_clock::time_point expiresAt;
    bool approved = false;

    // {"accessToken":…,"expiresAt":…,"approved":…}, compact; "expiresAt" in
    // seconds (with fraction) since 2001-01-01 00:00:00 UTC, the form stored
    // sign-ins have always had.
    std::string encoded() const;
    // Reads the three keys (others ignored); JsonError when one is missing or mistyped.
    static HostedCredential decode(std::string_view text);

    friend bool operator==(const HostedCredential&, const HostedCredential&) = default;
};

// Where the credential of one service origin is kept. Synchronous; every
// call may throw (an unreadable item is an error, not an empty store).
class HostedCredentialStore {
public:
    virtual ~HostedCredentialStore() = default;
    // The stored credential, or none when nothing is stored.
    virtual std::optional<HostedCredential> load() = 0;
    // Stores the credential, replacing any stored one.
    virtual void save(const HostedCredential& credential) = 0;
    // Deletes the stored credential; nothing stored is not an error.
    virtual void remove() = 0;
};

} // namespace zelvor
