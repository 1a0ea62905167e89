#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"

#include "ZelvorPlatform/Files/Json.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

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

// Finding items matches the two attributes only: a keyring read from its
// file while locked knows an item's attributes only in hashed form, and the
// schema's name is not among them.
const SecretSchema kSearchSchema = {
    "tech.pellam.zelvornic.HostedSession",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, TableDeleter>;

// The bus had nobody to answer for the Secret Service, and could start nobody.
bool isServiceMissing(const GError* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FAILED:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(GError* error) {
    std::unique_ptr<GError, ErrorDeleter> owned(error);
    const std::int32_t status = owned && isServiceMissing(owned.get()) ? HostedKeychainError::noServiceStatus
                                                                       : HostedKeychainError::notAvailableStatus;
    throw HostedKeychainError(status, owned ? owned->message : "");
}

[[noreturn]] void failLocked(const char* detail) { throw HostedKeychainError(HostedKeychainError::lockedStatus, detail); }

// A connection of its own for every call: a keyring daemon restarted since
// the last call answers on a new connection, with a new session.
ServicePtr openService() {
    GError* error = nullptr;
    ServicePtr service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (error) fail(error);
    if (!service) throw HostedKeychainError(HostedKeychainError::notAvailableStatus, "no Secret Service");
    return service;
}

AttributesPtr attributesOf(const std::string& origin) {
    return AttributesPtr(secret_attributes_build(&kSchema, "service", HostedKeychainStore::serviceName, "account",
                                                 origin.c_str(), nullptr));
}

// Every item of the origin, locked ones included. With `unlock` the keyring
// may ask the user to unlock them first (a prompt that may stay open).
std::vector<ItemPtr> itemsOf(SecretService* service, const std::string& origin, bool unlock) {
    const auto attributes = attributesOf(origin);
    const int flags = SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS : 0);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service, &kSearchSchema, attributes.get(), static_cast<SecretSearchFlags>(flags),
                                              nullptr, &error);
    if (error) fail(error);
    std::vector<ItemPtr> items;
    for (GList* entry = found; entry; entry = entry->next)
        items.emplace_back(static_cast<SecretItem*>(entry->data));
    g_list_free(found);
    return items;
}

bool defaultCollectionLocked(SecretService* service) {
    GError* error = nullptr;
    std::unique_ptr<SecretCollection, ObjectDeleter> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) {
        g_error_free(error);
        return false;
    }
    return collection && secret_collection_get_locked(collection.get());
}

std::string message(std::int32_t status) {
    constexpr const char* kStillHere = " Your recording is still on this computer.";
    switch (status) {
    case HostedKeychainError::lockedStatus:
        return std::string("Unlock your keyring to use your Zelvornic sign-in.") + kStillHere;
    case HostedKeychainError::noServiceStatus:
        return std::string("No keyring service is running, so Zelvornic cannot keep your sign-in. Start a Secret "
                           "Service provider such as GNOME Keyring or KeePassXC.") +
               kStillHere;
    default:
        return "Zelvornic could not access its saved sign-in in keyring (" + std::to_string(status) + ")." +
               kStillHere;
    }
}

} // namespace

HostedKeychainError::HostedKeychainError(std::int32_t status, std::string detail)
    : std::runtime_error(message(status)), status_(status), detail_(std::move(detail)) {}

HostedKeychainStore::HostedKeychainStore(std::string origin) : origin_(std::move(origin)) {}

std::optional<HostedCredential> HostedKeychainStore::load() {
    const ServicePtr service = openService();
    const auto items = itemsOf(service.get(), origin_, true);
    if (items.empty()) return std::nullopt;
    // An item still locked after the keyring's own prompt: the credential is there, unreadable for now.
    SecretItem* item = items.front().get();
    for (const auto& candidate : items)
        if (!secret_item_get_locked(candidate.get())) item = candidate.get();
    if (secret_item_get_locked(item)) failLocked("the item is locked");
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
    if (!value) throw HostedKeychainError(HostedKeychainError::notAvailableStatus, "the item's secret was not loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    try {
        return HostedCredential::decode(std::string_view(bytes ? bytes : "", bytes ? length : 0));
    } catch (const JsonError&) {
        // Left in place: a later save replaces it, remove deletes it.
        throw HostedKeychainError(HostedKeychainError::decodeStatus, "the stored item is not a credential");
    }
}

void HostedKeychainStore::save(const HostedCredential& credential) {
    const std::string json = credential.encoded();
    const std::string label = "Zelvornic sign-in (" + origin_ + ")";
    const ServicePtr service = openService();
    const auto attributes = attributesOf(origin_);
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_value_new(json.c_str(), -1, "text/plain"));
    GError* error = nullptr;
    // Stores into the default collection, replacing the item with the same attributes.
    const gboolean stored = secret_service_store_sync(service.get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.get(), nullptr, &error);
    if (stored && !error) return;
    if (defaultCollectionLocked(service.get())) {
        if (error) g_error_free(error);
        failLocked("the default collection is locked");
    }
    if (error) fail(error);
    throw HostedKeychainError(HostedKeychainError::notAvailableStatus, "the item was not stored");
}

void HostedKeychainStore::remove() {
    const ServicePtr service = openService();
    const auto attributes = attributesOf(origin_);
    GError* error = nullptr;
    // False without an error when nothing was deleted: fine only when nothing is stored.
    secret_service_clear_sync(service.get(), &kSchema, attributes.get(), nullptr, &error);
    if (error) fail(error);
    const auto remaining = itemsOf(service.get(), origin_, false);
    if (remaining.empty()) return;
    for (const auto& item : remaining)
        if (secret_item_get_locked(item.get())) failLocked("a locked item was not deleted");
    throw HostedKeychainError(HostedKeychainError::notAvailableStatus, "the item was not deleted");
}

} // namespace zelvor
