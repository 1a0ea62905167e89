#pragma once
#include "ZelvorHosted/Requests/HostedCredential.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvor {

// A failure of the desktop keyring, with a status as the saved sign-in's
// errors have always carried one.
class HostedKeychainError : public std::runtime_error {
public:
    // The stored item exists but is not a credential.
    static constexpr std::int32_t decodeStatus = -26275;
    // The Secret Service could not be reached or refused the call (locked,
    // no default collection); the detail is kept for the log.
    static constexpr std::int32_t notAvailableStatus = -25291;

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
// keyring every call fails and nothing is written.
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
