#pragma once
#include "ZelvorHosted/Requests/HostedCredential.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvor {

// A failure of the desktop keyring, with a status as the saved sign-in's
// errors have always carried one. A locked keyring and a missing keyring
// service each have a sentence of their own.
class HostedKeychainError : public std::runtime_error {
public:
    // The stored item exists but is not a credential.
    static constexpr std::int32_t decodeStatus = -26275;
    // The Secret Service refused the call or failed (no default collection);
    // the detail is kept for the log.
    static constexpr std::int32_t notAvailableStatus = -25291;
    // The credential, or the collection it would go to, stays locked.
    static constexpr std::int32_t lockedStatus = -25308;
    // Nothing on the session bus provides the Secret Service.
    static constexpr std::int32_t noServiceStatus = -25307;

    explicit HostedKeychainError(std::int32_t status, std::string detail = {});
    std::int32_t status() const noexcept { return status_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::int32_t status_;
    std::string detail_;
};

// The credential of one service origin in the desktop keyring (the Secret
// Service, through libsecret): one item per origin, found by the attributes
// service "com.zelvornic.hosted-session" and account = the origin, holding
// the credential's JSON. Never a file of our own: without a reachable
// keyring every call fails and nothing is written. A locked item is never
// read as "nothing stored", and a removal that left an item behind fails.
// Calls block while the keyring's unlock prompt is open: make them off the
// UI thread.
class HostedKeychainStore final : public HostedCredentialStore {
public:
    static constexpr const char* serviceName = "com.zelvornic.hosted-session";

    explicit HostedKeychainStore(std::string origin);

    const std::string& origin() const { return origin_; }

    std::optional<HostedCredential> load() override;
    void save(const HostedCredential& credential) override;
    void remove() override;

private:
    std::string origin_;
};

} // namespace zelvor
