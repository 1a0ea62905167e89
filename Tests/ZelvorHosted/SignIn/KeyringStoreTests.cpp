#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorHosted/KeyringSession.hpp"
#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"
#include "Support/TestFiles.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>
#include <sstream>

namespace zelvor {
namespace {

using testing::KeyringSession;
using namespace std::chrono_literals;

const SecretSchema kSameAttributes = {
    "tech.pellam.zelvornic.HostedSession",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// How many items the keyring holds for the origin, seen from outside the store.
int itemsFor(const std::string& origin) {
    return KeyringSession::shared().countItems({{"service", HostedKeychainStore::serviceName}, {"account", origin}});
}

void storeRawItem(const std::string& origin, const std::string& secret) {
    GError* error = nullptr;
    secret_password_store_sync(&kSameAttributes, SECRET_COLLECTION_DEFAULT, "raw", secret.c_str(), nullptr, &error,
                               "service", HostedKeychainStore::serviceName, "account", origin.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

std::optional<std::string> rawItem(const std::string& origin) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&kSameAttributes, nullptr, &error, "service",
                                                HostedKeychainStore::serviceName, "account", origin.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!secret) return std::nullopt;
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

// Every file below the folder that holds the text.
std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        if (content.str().find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

class KeyringStore : public ::testing::Test {
protected:
    void SetUp() override {
        KeyringSession::shared();
        origin = "https://reports-" + Uuid::random().lowercaseString() + ".example.com";
    }
    HostedCredential credential(const std::string& token, bool approved = false) {
        return HostedCredential{token, testing::testNow() + 1h, approved};
    }
    std::string origin;
};

TEST_F(KeyringStore, storesReadsReplacesAndDeletesOneItemPerOrigin) {
    HostedKeychainStore store(origin);
    EXPECT_EQ(store.load(), std::nullopt);

    store.save(credential("first-token"));
    EXPECT_EQ(store.load(), credential("first-token"));
    EXPECT_EQ(itemsFor(origin), 1);

    store.save(credential("second-token", true));
    EXPECT_EQ(store.load(), credential("second-token", true));
    EXPECT_EQ(itemsFor(origin), 1);

    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(itemsFor(origin), 0);
    EXPECT_NO_THROW(store.remove());
}

TEST_F(KeyringStore, theItemHoldsTheCredentialJsonInItsLongStandingForm) {
    HostedKeychainStore(origin).save(HostedCredential{"tok", std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200 + 100)), true});
    EXPECT_EQ(rawItem(origin), R"({"accessToken":"tok","expiresAt":100.0,"approved":true})");
}

TEST_F(KeyringStore, originsDoNotSeeEachOthersCredential) {
    HostedKeychainStore(origin).save(credential("mine"));
    HostedKeychainStore other(origin + ":8443");
    EXPECT_EQ(other.load(), std::nullopt);
    other.remove();
    EXPECT_EQ(HostedKeychainStore(origin).load(), credential("mine"));
}

TEST_F(KeyringStore, anItemThatIsNotACredentialFailsToLoadAndIsLeftInPlace) {
    storeRawItem(origin, "not json at all");
    HostedKeychainStore store(origin);
    try {
        (void)store.load();
        FAIL() << "an undecodable item loaded";
    } catch (const HostedKeychainError& error) {
        EXPECT_EQ(error.status(), -26275);
        EXPECT_STREQ(error.what(), "Zelvornic could not access its saved sign-in in keyring (-26275). Your recording is "
                                   "still on this computer.");
    }
    EXPECT_EQ(rawItem(origin), "not json at all");
    store.save(credential("fresh"));
    EXPECT_EQ(store.load(), credential("fresh"));
}

TEST_F(KeyringStore, theTokenIsWrittenNowhereInTheClear) {
    const std::string token = "secret-token-" + Uuid::random().lowercaseString();
    HostedKeychainStore(origin).save(credential(token, true));
    EXPECT_TRUE(std::filesystem::exists(KeyringSession::shared().keyringFiles()));
    EXPECT_EQ(filesHolding(KeyringSession::shared().root(), token), std::vector<std::string>{});
}

// The client signs out a credential the keyring holds but that cannot be
// decoded: it is removed, and the user told that only this computer forgot it.
TEST_F(KeyringStore, signingOutRemovesACredentialThatCannotBeDecoded) {
    testing::HostedClientHarness h(nullptr);
    const std::string serviceOrigin = h.server.origin();
    storeRawItem(serviceOrigin, "{\"accessToken\":42}");
    h.makeClient(std::make_unique<HostedKeychainStore>(serviceOrigin));
    const auto error = testing::hostedErrorOf([&] { h.run([&] { return h.client->signOut(); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HostedServiceError::Kind::revokedLocallyOnly);
    EXPECT_EQ(rawItem(serviceOrigin), std::nullopt);
    EXPECT_TRUE(h.server.requests().empty());
}

constexpr const char* kLockedSentence =
    "Unlock your keyring to use your Zelvornic sign-in. Your recording is still on this computer.";

// The keyring's status a call ended with; none when it did not fail so.
template <class F>
std::optional<std::int32_t> keyringStatusOf(F&& call) {
    try {
        call();
    } catch (const HostedKeychainError& error) {
        if (error.status() == HostedKeychainError::lockedStatus) {
            EXPECT_STREQ(error.what(), kLockedSentence);
        }
        return error.status();
    }
    return std::nullopt;
}

// A locked keyring holds the credential still: it is never read as "nothing
// stored", nothing is written over it, and no removal claims to have removed it.
class LockedKeyring : public KeyringStore {
protected:
    void TearDown() override { KeyringSession::shared().restartKeyring(true); }
};

TEST_F(LockedKeyring, aLockedCollectionIsAnErrorOfItsOwnForEveryCall) {
    HostedKeychainStore store(origin);
    store.save(credential("kept-token", true));
    ASSERT_TRUE(KeyringSession::shared().lockDefaultCollection());

    EXPECT_EQ(keyringStatusOf([&] { (void)store.load(); }), HostedKeychainError::lockedStatus);
    EXPECT_EQ(keyringStatusOf([&] { store.save(credential("other-token")); }), HostedKeychainError::lockedStatus);
    EXPECT_EQ(keyringStatusOf([&] { store.remove(); }), HostedKeychainError::lockedStatus);
    EXPECT_EQ(itemsFor(origin), 1);

    // Unlocked again, the credential is the one stored before.
    KeyringSession::shared().restartKeyring(true);
    EXPECT_EQ(store.load(), credential("kept-token", true));
}

TEST_F(LockedKeyring, aKeyringDaemonThatRestartsLockedHoldsTheCredentialStill) {
    HostedKeychainStore store(origin);
    store.save(credential("kept-token", true));
    KeyringSession::shared().restartKeyring(false);
    EXPECT_EQ(itemsFor(origin), 1);
    EXPECT_EQ(keyringStatusOf([&] { (void)store.load(); }), HostedKeychainError::lockedStatus);
    EXPECT_EQ(keyringStatusOf([&] { store.remove(); }), HostedKeychainError::lockedStatus);
    KeyringSession::shared().restartKeyring(true);
    EXPECT_EQ(store.load(), credential("kept-token", true));
}

// Signing out with the keyring locked says so; it neither claims success
// nor asks the service to revoke a credential that stays stored.
TEST_F(LockedKeyring, signingOutWhileLockedFailsWithTheUnlockSentence) {
    testing::HostedClientHarness h(nullptr);
    const std::string serviceOrigin = h.server.origin();
    h.server.on("DELETE", "/api/device/session", testing::HttpsFixture::json(204, ""));
    HostedKeychainStore(serviceOrigin).save(credential("kept-token", true));
    h.makeClient(std::make_unique<HostedKeychainStore>(serviceOrigin));
    ASSERT_TRUE(KeyringSession::shared().lockDefaultCollection());
    try {
        h.run([&] { return h.client->signOut(); });
        ADD_FAILURE() << "signed out";
    } catch (const HostedKeychainError& error) {
        EXPECT_EQ(error.status(), HostedKeychainError::lockedStatus);
        EXPECT_STREQ(error.what(), kLockedSentence);
    }
    EXPECT_TRUE(h.server.requests().empty());
    try {
        (void)h.run([&] { return h.client->savedSignInStatus(); });
        ADD_FAILURE() << "a locked sign-in read as a status";
    } catch (const HostedKeychainError& error) {
        EXPECT_EQ(error.status(), HostedKeychainError::lockedStatus);
    }
    KeyringSession::shared().restartKeyring(true);
    EXPECT_EQ(itemsFor(serviceOrigin), 1);
    EXPECT_EQ(HostedKeychainStore(serviceOrigin).load(), credential("kept-token", true));
    HostedKeychainStore(serviceOrigin).remove();
}

// Runs in a process of its own: this process may already have met the keyring.
bool signInWithoutKeyringFailsCleanly() {
    const testing::TemporaryDirectory home;
    const auto& folder = home.path();
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    testing::PrivateBus bus(folder);
    KeyringSession::useBusWithoutKeyring(bus);
    testing::HostedClientHarness h(nullptr);
    h.server.on("POST", "/api/device/start",
                testing::HttpsFixture::json(200, R"({"deviceToken":"tok","verificationUrl":"/verify",)"
                                                 R"("pairingCode":"ABCD","expiresAt":"2026-12-26T12:10:00Z",)"
                                                 R"("pollIntervalSeconds":5})"));
    h.makeClient(std::make_unique<HostedKeychainStore>(h.server.origin()));
    bool sentence = false;
    try {
        h.run([&] { return h.client->beginSignIn(); });
    } catch (const HostedKeychainError& error) {
        sentence = std::string(error.what()) ==
                   "No keyring service is running, so Zelvornic cannot keep your sign-in. Start a Secret Service "
                   "provider such as GNOME Keyring or KeePassXC. Your recording is still on this computer.";
        if (!sentence) std::fprintf(stderr, "said: %s\n", error.what());
    }
    // Only the bus's own files: no fallback file of any kind.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() != "bus.conf" && !entry.is_socket()) written.push_back(entry.path().string());
    for (const auto& path : written)
        std::fprintf(stderr, "written: %s\n", path.c_str());
    return sentence && written.empty();
}

TEST(KeyringUnreachable, signInFailsWithTheKeyringSentenceAndWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool clean = signInWithoutKeyringFailsCleanly();
            std::fflush(stderr);
            std::_Exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zelvor
