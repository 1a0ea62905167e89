/*
 * Runs the device sign-in against one stored credential: start it, poll it, report its state and
 * remove it. Starting stores a pending credential, and each valid poll answer rewrites it with the
 * same token, a new expiry and the approval the service gave. Starting and signing out renew the
 * session, and the two calls that save compare the generation taken before their request with the
 * current one before they write. Each call first hops to the client's executor, where the stored
 * credential and the generation are used.
 */
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/InternetDate.hpp"
#include "ZelvorHosted/Requests/ServiceJson.hpp"
#include "ZelvorHosted/Requests/ServiceText.hpp"
#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"

namespace zelvor {

namespace {

using Kind = HostedServiceError::Kind;
using hosted::invalidResponse;

// The device name the service lists this sign-in under.
constexpr const char* kDeviceStartBody = R"({"name":"Zelvornic on Linux"})";
// Both limits count user-perceived characters, as characterCount does, not bytes.
constexpr std::size_t kLongestToken = 512;
constexpr std::size_t kLongestPairingCode = 32;
constexpr std::chrono::seconds kFallbackLifetime{600};

// An expiry already past is not trusted to mean anything: ten minutes from now.
std::chrono::system_clock::time_point usableExpiry(std::chrono::system_clock::time_point date,
                                                  std::chrono::system_clock::time_point now) {
    // An expiry equal to now counts as past, in step with the callers, which treat a credential as
    // live only while its expiry is later than now.
    return date > now ? date : now + kFallbackLifetime;
}

} // namespace

// Answers from the stored credential alone, without asking the service. One that has expired is
// removed on the way, so the next call finds nothing.
Task<HostedSignInStatus> HostedServiceClient::savedSignInStatus() {
    co_await executor_.hop();
    Task<std::optional<HostedCredential>> loading = loadCredential();
    const auto stored = co_await loading;
    if (!stored) co_return HostedSignInStatus::signedOut;
    if (stored->expiresAt > now()) co_return stored->approved ? HostedSignInStatus::approved : HostedSignInStatus::pending;
    Task<> removing = removeCredential();
    co_await removing;
    co_return HostedSignInStatus::signedOut;
}

Task<HostedSignInChallenge> HostedServiceClient::beginSignIn() {
    co_await executor_.hop();
    renewSession();
    // Taken after the renewal, so that it names this sign-in's session and not the one just
    // replaced.
    const Uuid generation = sessionGeneration_;
    const std::string body = co_await requestData("/api/device/start", "POST", std::string(kDeviceStartBody), std::nullopt);
    const Json answer = hosted::decodeAnswer(body);
    const std::string token = hosted::requiredString(answer, "deviceToken");
    const std::string verification = hosted::requiredString(answer, "verificationUrl");
    const std::string pairingCode = hosted::requiredString(answer, "pairingCode");
    const std::string expiresText = hosted::requiredString(answer, "expiresAt");
    const std::int64_t interval = hosted::requiredInteger(answer, "pollIntervalSeconds");
    // The request suspends this call, and a sign-out or another start may renew the session
    // meanwhile. The comparison comes before the save so that a late answer does not store its
    // token over the newer state.
    checkGeneration(generation);

    const auto tokenLength = characterCount(token);
    // No count means the token is not UTF-8, and a count of 0 means it is empty; 512 characters
    // pass and 513 do not.
    if (!tokenLength || *tokenLength < 1 || *tokenLength > kLongestToken || containsWhitespace(token)) invalidResponse();
    const auto codeLength = characterCount(pairingCode);
    if (!codeLength || *codeLength < 1 || *codeLength > kLongestPairingCode) invalidResponse();
    const auto expires = parseInternetDate(expiresText);
    if (!expires) invalidResponse();
    if (interval < 1 || interval > 30) invalidResponse();
    const auto expiry = usableExpiry(*expires, now());
    // Resolved before the save, so an address refused here leaves no credential behind.
    const WebAddress page = configuration_.sameOriginURL(verification);

    // Stored as not yet approved; pollSignIn later reads this token back. The credential and the
    // challenge carry the same expiry.
    const HostedCredential fresh{token, expiry, false};
    Task<> saving = saveCredential(fresh);
    co_await saving;
    co_return HostedSignInChallenge{page.absolute, pairingCode, expiry, static_cast<int>(interval)};
}

Task<HostedSignInStatus> HostedServiceClient::pollSignIn() {
    co_await executor_.hop();
    Task<std::optional<HostedCredential>> loading = loadCredential();
    const auto stored = co_await loading;
    // A missing credential and an expired one end alike: the store is cleared before
    // pairingExpired is thrown.
    if (!stored || stored->expiresAt <= now()) {
        Task<> removing = removeCredential();
        co_await removing;
        throw HostedServiceError(Kind::pairingExpired);
    }
    const Uuid generation = sessionGeneration_;
    const std::string body = co_await requestData("/api/device/status", "GET", std::nullopt, stored->accessToken);
    const Json answer = hosted::decodeAnswer(body);
    const std::string status = hosted::requiredString(answer, "status");
    const std::string expiresText = hosted::requiredString(answer, "expiresAt");
    checkGeneration(generation);

    // Any other status is refused before the save, so the stored credential stays as it was.
    if (status != "pending" && status != "approved") invalidResponse();
    const auto expires = parseInternetDate(expiresText);
    if (!expires) invalidResponse();
    const bool approved = status == "approved";
    const HostedCredential answered{stored->accessToken, usableExpiry(*expires, now()), approved};
    Task<> saving = saveCredential(answered);
    co_await saving;
    co_return approved ? HostedSignInStatus::approved : HostedSignInStatus::pending;
}

// The local credential goes first and the service is asked afterwards with the copy held in
// memory. An unreachable service therefore cannot keep this device signed in, and the caller
// learns of it through revokedLocallyOnly.
Task<> HostedServiceClient::signOut() {
    co_await executor_.hop();
    renewSession();
    std::optional<HostedCredential> stored;
    bool undecodable = false;
    try {
        Task<std::optional<HostedCredential>> loading = loadCredential();
        stored = co_await loading;
    } catch (const HostedKeychainError& failure) {
        // A credential that cannot be read must still go; the service
        // cannot be asked to revoke a token we cannot read.
        if (failure.status() != HostedKeychainError::decodeStatus) throw;
        // Noted here and thrown only after the removal below; throwing at once would leave the
        // unreadable item in the store.
        undecodable = true;
    }
    Task<> removing = removeCredential();
    co_await removing;
    if (undecodable) throw HostedServiceError(Kind::revokedLocallyOnly);
    // With nothing stored there is no token to revoke, and signing out succeeds.
    if (!stored) co_return;
    bool revoked = false;
    try {
        co_await requestData("/api/device/session", "DELETE", std::nullopt, stored->accessToken);
        revoked = true;
    } catch (...) {
        // The local removal stands whatever the service said.
    }
    if (!revoked) throw HostedServiceError(Kind::revokedLocallyOnly);
}

} // namespace zelvor
