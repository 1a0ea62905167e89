#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"

#include "ZelvorPlatform/Files/Json.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace zelvor {

namespace {

// Items are found by these two attributes; the schema name keeps other
// programs' items with the same attribute names apart.
const SecretSchema kSchema = {
    "tech.pellam.zelvornic.HostedSession",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

[[noreturn]] void fail(GError* error) {
    std::unique_ptr<GError, ErrorDeleter> owned(error);
    throw HostedKeychainError(HostedKeychainError::notAvailableStatus, owned ? owned->message : "");
}

struct SecretDeleter {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};

std::string message(std::int32_t status) {
    return "Zelvornic could not access its saved sign-in in keyring (" + std::to_string(status) +
           "). Your recording is still on this computer.";
}

} // namespace

HostedKeychainError::HostedKeychainError(std::int32_t status, std::string detail)
    : std::runtime_error(message(status)), status_(status), detail_(std::move(detail)) {}

HostedKeychainStore::HostedKeychainStore(std::string origin) : origin_(std::move(origin)) {}

std::optional<HostedCredential> HostedKeychainStore::load() {
    GError* error = nullptr;
    std::unique_ptr<gchar, SecretDeleter> secret(secret_password_lookup_sync(
        &kSchema, nullptr, &error, "service", serviceName, "account", origin_.c_str(), nullptr));
    if (error) fail(error);
    if (!secret) return std::nullopt;
    try {
        return HostedCredential::decode(secret.get());
    } catch (const JsonError&) {
        // Left in place: a later save replaces it, remove deletes it.
        throw HostedKeychainError(HostedKeychainError::decodeStatus, "the stored item is not a credential");
    }
}

void HostedKeychainStore::save(const HostedCredential& credential) {
    const std::string json = credential.encoded();
    const std::string label = "Zelvornic sign-in (" + origin_ + ")";
    GError* error = nullptr;
    // Stores into the default collection, replacing the item with the same attributes.
    const gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), json.c_str(),
                                                       nullptr, &error, "service", serviceName, "account",
                                                       origin_.c_str(), nullptr);
    if (error) fail(error);
    if (!stored) throw HostedKeychainError(HostedKeychainError::notAvailableStatus, "the item was not stored");
}

void HostedKeychainStore::remove() {
    GError* error = nullptr;
    // False without an error when nothing was stored, which is fine.
    secret_password_clear_sync(&kSchema, nullptr, &error, "service", serviceName, "account", origin_.c_str(), nullptr);
    if (error) fail(error);
}

} // namespace zelvor
