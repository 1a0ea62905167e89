/*
 * Drives the client's sign-in calls against a scripted loopback HTTPS server and a stored
 * credential the tests can set and read. Beginning stores an unapproved token, polling sends it as
 * the bearer and writes the answer's approval and expiry back, and signing out removes it and asks
 * the service to revoke it. Many tests put a credential in place, run one call until it settles,
 * then look at what is stored and at the requests the server recorded. Times are set against
 * testNow(), so limits of one second can be tested exactly.
 */
#include "Support/CaseNames.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor {
namespace {

using Kind = HostedServiceError::Kind;
using testing::HostedClientHarness;
using testing::HttpsFixture;
using testing::hostedErrorOf;
using testing::kindName;
using testing::testNow;
using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;

// The first four arguments are dumped as JSON strings, so a line break inside a token still gives
// valid JSON. The interval goes in raw: "0" arrives as the number 0 and "\"5\"" as text, which
// lets a case send the wrong type.
std::string startAnswer(const std::string& token = "device-token-1", const std::string& verification = "/verify?code=1",
                        const std::string& code = "WXYZ-1234", const std::string& expires = "2026-12-26T12:10:00Z",
                        const std::string& interval = "5") {
    return R"({"deviceToken":)" + Json(token).dump() + R"(,"verificationUrl":)" + Json(verification).dump() +
           R"(,"pairingCode":)" + Json(code).dump() + R"(,"expiresAt":)" + Json(expires).dump() +
           R"(,"pollIntervalSeconds":)" + interval + "}";
}

class SignIn : public ::testing::Test {
protected:
    // h.run() drives the task until it settles, so these helpers look synchronous and a failed
    // call surfaces as an exception that hostedErrorOf() can catch.
    HostedSignInChallenge begin() { return h.run([&] { return h.client->beginSignIn(); }); }
    HostedSignInStatus poll() { return h.run([&] { return h.client->pollSignIn(); }); }
    HostedSignInStatus saved() { return h.run([&] { return h.client->savedSignInStatus(); }); }
    void signOut() { h.run([&] { return h.client->signOut(); }); }

    HostedClientHarness h;
};

TEST_F(SignIn, beginningSendsTheDeviceNameWithoutBearerAndStoresAnUnapprovedCredential) {
    h.server.on("POST", "/api/device/start", HttpsFixture::json(200, startAnswer()));
    const HostedSignInChallenge challenge = begin();

    // The answer holds just a path, which the client resolves against the server's origin.
    EXPECT_EQ(challenge.verificationURL, h.server.origin() + "/verify?code=1");
    EXPECT_EQ(challenge.pairingCode, "WXYZ-1234");
    // The answer's 12:10:00Z is ten minutes after the test clock, which therefore stands at
    // 2026-12-26T12:00:00Z.
    EXPECT_EQ(challenge.expiresAt, testNow() + 10min);
    EXPECT_EQ(challenge.pollIntervalSeconds, 5);
    ASSERT_TRUE(h.credential->stored);
    // The last field is the approval. The token is kept before approval because polling has to
    // send it, yet activeBearer() refuses it until a poll has approved it.
    EXPECT_EQ(*h.credential->stored, (HostedCredential{"device-token-1", testNow() + 10min, false}));

    const auto sent = h.server.requestsTo("/api/device/start");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"name":"Zelvornic on Linux"})");
    // The match is exact, so an authorization header would fail it: a start request has no token
    // to show.
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("accept", "content-length", "content-type", "host"));
}

TEST_F(SignIn, beginningReplacesAnApprovedCredentialWithoutRevokingIt) {
    h.storeApprovedCredential("old-token");
    h.server.on("POST", "/api/device/start", HttpsFixture::json(200, startAnswer("new-token")));
    begin();
    EXPECT_EQ(h.credential->stored->accessToken, "new-token");
    EXPECT_FALSE(h.credential->stored->approved);
    // The one request is the start itself, so no DELETE went out for the old token.
    EXPECT_EQ(h.server.requests().size(), 1u);
}

struct StartCase {
    std::string name;
    std::string answer;
};

class RefusedStartAnswer : public ::testing::TestWithParam<StartCase> {};

TEST_P(RefusedStartAnswer, failsAsInvalidAndStoresNothing) {
    HostedClientHarness h;
    h.server.on("POST", "/api/device/start", HttpsFixture::json(200, GetParam().answer));
    // The answer comes with status 200, so the refusal rests on its content alone.
    const auto error = hostedErrorOf([&] { h.run([&] { return h.client->beginSignIn(); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(kindName(error->kind()), "invalidResponse");
    EXPECT_FALSE(h.credential->stored);
}

// Limits are tried one step outside: 513 characters against the 512 accepted below, 33 for the
// pairing code, 0 and 31 for the interval. The other defaults stay valid, so one field decides
// each startAnswer() case. GoogleTest allows no spaces in test names, hence the conversion of the
// sentences into identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStartAnswer,
    ::testing::Values(StartCase{"a token of 513 characters", startAnswer(std::string(513, 't'))},
                      StartCase{"an empty token", startAnswer("")},
                      StartCase{"a token with a space", startAnswer("device token")},
                      StartCase{"a token with a line break", startAnswer("device\ntoken")},
                      StartCase{"an empty pairing code", startAnswer("t", "/verify", "")},
                      StartCase{"a pairing code of 33 characters", startAnswer("t", "/verify", std::string(33, 'C'))},
                      StartCase{"a poll interval of 0", startAnswer("t", "/verify", "C", "2026-12-26T12:10:00Z", "0")},
                      StartCase{"a poll interval of 31", startAnswer("t", "/verify", "C", "2026-12-26T12:10:00Z", "31")},
                      StartCase{"a poll interval that is text", startAnswer("t", "/verify", "C", "2026-12-26T12:10:00Z", "\"5\"")},
                      StartCase{"an expiry that is no date", startAnswer("t", "/verify", "C", "tomorrow")},
                      StartCase{"an expiry without zone", startAnswer("t", "/verify", "C", "2026-12-26T12:10:00")},
                      StartCase{"a verification page on another host", startAnswer("t", "https://elsewhere.example.com/verify")},
                      StartCase{"a verification page on another port", startAnswer("t", "https://127.0.0.1:1/verify")},
                      StartCase{"a verification page with a fragment", startAnswer("t", "/verify#x")},
                      StartCase{"a missing key", R"({"deviceToken":"t","pairingCode":"C"})"},
                      StartCase{"an answer that is not JSON", "<html>"}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

// The accepted side of the limit whose other side, 513, is refused in the table above.
TEST_F(SignIn, aTokenOf512CharactersIsAccepted) {
    h.server.on("POST", "/api/device/start", HttpsFixture::json(200, startAnswer(std::string(512, 't'))));
    begin();
    EXPECT_EQ(h.credential->stored->accessToken.size(), 512u);
}

TEST_F(SignIn, anExpiryInThePastBecomesTenMinutesFromNow) {
    h.server.on("POST", "/api/device/start",
                HttpsFixture::json(200, startAnswer("t", "/verify", "C", "2020-01-01T00:00:00Z")));
    // An expiry before the clock is replaced, not refused: 2020 becomes now plus 600 seconds. The
    // returned challenge and the stored credential must agree on it, because later polls go by the
    // stored one.
    EXPECT_EQ(begin().expiresAt, testNow() + 600s);
    EXPECT_EQ(h.credential->stored->expiresAt, testNow() + 600s);
}

TEST_F(SignIn, expiriesWithFractionAndZOrWithAnOffsetAreBothRead) {
    h.server.on("POST", "/api/device/start",
                HttpsFixture::json(200, startAnswer("t", "/verify", "C", "2026-12-26T12:10:00.250Z")));
    // The quarter second is kept and not rounded away.
    EXPECT_EQ(begin().expiresAt, testNow() + 10min + 250ms);
    // Registering the same route again replaces its answer. 14:10 at an offset of +02:00 is 12:10
    // UTC, the same ten minutes from now.
    h.server.on("POST", "/api/device/start",
                HttpsFixture::json(200, startAnswer("t", "/verify", "C", "2026-12-26T14:10:00+02:00")));
    EXPECT_EQ(begin().expiresAt, testNow() + 10min);
}

TEST_F(SignIn, pollingWithoutACredentialReportsTheExpiredPairing) {
    const auto error = hostedErrorOf([&] { poll(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::pairingExpired);
    // Without a token there is nothing to ask the service about, so the call ends before the
    // network.
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(SignIn, pollingAnExpiredCredentialRemovesIt) {
    // One second past the expiry is enough. No status answer is scripted, so the verdict comes
    // from the stored time.
    h.credential->stored = HostedCredential{"t", testNow() - 1s, false};
    EXPECT_EQ(hostedErrorOf([&] { poll(); })->kind(), Kind::pairingExpired);
    EXPECT_FALSE(h.credential->stored);
}

TEST_F(SignIn, pollingStoresTheApprovalAndAPendingAnswerTakesItBack) {
    h.credential->stored = HostedCredential{"device-token-1", testNow() + 5min, false};
    // The unknown key "extra" must not make the answer invalid.
    h.server.on("GET", "/api/device/status",
                HttpsFixture::json(200, R"({"status":"approved","expiresAt":"2027-01-26T12:00:00Z","extra":1})"));
    EXPECT_EQ(poll(), HostedSignInStatus::approved);
    EXPECT_TRUE(h.credential->stored->approved);
    // The stored expiry moves from five minutes to the answer's own: 26 December to 26 January is
    // 31 days.
    EXPECT_EQ(h.credential->stored->expiresAt, testNow() + std::chrono::hours(24 * 31));
    EXPECT_EQ(h.server.requestsTo("/api/device/status")[0].header("authorization"), "Bearer device-token-1");

    // Approval is not sticky: the stored flag follows the latest answer, so a later "pending"
    // clears it again.
    h.server.on("GET", "/api/device/status", HttpsFixture::json(200, R"({"status":"pending","expiresAt":"2027-01-26T12:00:00Z"})"));
    EXPECT_EQ(poll(), HostedSignInStatus::pending);
    EXPECT_FALSE(h.credential->stored->approved);
}

TEST_F(SignIn, aPollAnswerWithAnotherStatusWordChangesNothing) {
    const HostedCredential before{"device-token-1", testNow() + 5min, false};
    h.credential->stored = before;
    // Status words are compared with their letter case, so "Approved" is not "approved". The
    // answer's later expiry must not be taken over either, which is why the whole credential is
    // compared.
    h.server.on("GET", "/api/device/status", HttpsFixture::json(200, R"({"status":"Approved","expiresAt":"2027-01-26T12:00:00Z"})"));
    EXPECT_EQ(hostedErrorOf([&] { poll(); })->kind(), Kind::invalidResponse);
    EXPECT_EQ(h.credential->stored, before);
}

struct SavedCase {
    std::string name;
    std::optional<HostedCredential> stored;
    HostedSignInStatus status;
    bool kept;
};

class SavedSignIn : public ::testing::TestWithParam<SavedCase> {};

TEST_P(SavedSignIn, isReadWithoutTheNetwork) {
    HostedClientHarness h;
    h.credential->stored = GetParam().stored;
    // Names are compared instead of enum values so that a failure prints readable words.
    EXPECT_EQ(name(h.run([&] { return h.client->savedSignInStatus(); })), name(GetParam().status));
    EXPECT_EQ(h.credential->stored.has_value(), GetParam().kept);
    EXPECT_TRUE(h.server.requests().empty());
}

// The limit is strict: an expiry of testNow() + 1s still counts, one equal to testNow() is already
// expired. Reading the status also cleans up, since an expired credential is removed even if it
// was approved.
INSTANTIATE_TEST_SUITE_P(
    Table, SavedSignIn,
    ::testing::Values(SavedCase{"nothing stored", std::nullopt, HostedSignInStatus::signedOut, false},
                      SavedCase{"unexpired and unapproved", HostedCredential{"t", testNow() + 1s, false},
                                HostedSignInStatus::pending, true},
                      SavedCase{"unexpired and approved", HostedCredential{"t", testNow() + 1s, true},
                                HostedSignInStatus::approved, true},
                      SavedCase{"expired and approved is removed", HostedCredential{"t", testNow(), true},
                                HostedSignInStatus::signedOut, false}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

// A keyring call may wait on an unlock prompt: the store is called on its
// own executor, and the client's queue goes on meanwhile.
TEST(SignInKeyring, theCredentialStoreIsCalledOnItsOwnExecutor) {
    HostedClientHarness h;
    ManualQueue keyring;
    // The executor has to be set before makeClient(), so that the client built there uses it for
    // the store.
    h.credentialExecutor = keyring.ref();
    h.makeClient();
    h.storeApprovedCredential("t");
    const Task<HostedSignInStatus> status = h.start([&] { return h.client->savedSignInStatus(); });
    // Running the client's queue dry must leave the task waiting, with the store call parked on
    // the keyring queue until the test runs that by hand.
    h.queue.runUntilIdle();
    EXPECT_FALSE(status.isSettled()) << "the store was called on the client's queue";
    EXPECT_GT(keyring.pendingCount(), 0u);
    keyring.runUntilIdle();
    EXPECT_EQ(h.finish(status), HostedSignInStatus::approved);
}

TEST_F(SignIn, theBearerIsOnlyTheTokenOfAnApprovedUnexpiredCredential) {
    // Approved but expired, then unexpired but unapproved: either one alone is refused as
    // signInRequired.
    h.credential->stored = HostedCredential{"t", testNow() - 1s, true};
    const auto bearer = [&] { return h.run([&] { return h.client->activeBearer(); }); };
    EXPECT_EQ(hostedErrorOf([&] { (void)bearer(); })->kind(), Kind::signInRequired);
    h.credential->stored = HostedCredential{"t", testNow() + 1h, false};
    EXPECT_EQ(hostedErrorOf([&] { (void)bearer(); })->kind(), Kind::signInRequired);
    // Asking for the bearer must not discard a pairing that is still waiting for its approval.
    EXPECT_TRUE(h.credential->stored);
    h.credential->stored = HostedCredential{"t", testNow() + 1h, true};
    EXPECT_EQ(bearer(), "t");
}

TEST_F(SignIn, signingOutRemovesTheCredentialThenRevokesItsToken) {
    // A pending token is revoked too, although it was never approved. The client has to take the
    // token before removing the credential, or it would have nothing left to send.
    h.credential->stored = HostedCredential{"pending-token", testNow() + 5min, false};
    h.server.on("DELETE", "/api/device/session", HttpsFixture::json(204, ""));
    signOut();
    EXPECT_FALSE(h.credential->stored);
    const auto sent = h.server.requestsTo("/api/device/session");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer pending-token");
}

TEST_F(SignIn, signingOutWithNothingStoredSendsNothing) {
    signOut();
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(SignIn, signingOutWhenTheServiceCannotConfirmIsALocalOnlySignOut) {
    h.storeApprovedCredential();
    h.server.on("DELETE", "/api/device/session", HttpsFixture::json(500, "{}"));
    const auto error = hostedErrorOf([&] { signOut(); });
    ASSERT_TRUE(error);
    // The local removal stands even though the service answered 500; the error kind tells the
    // caller that the token may still work.
    EXPECT_EQ(error->kind(), Kind::revokedLocallyOnly);
    // The text is compared in full because it has to explain that remaining session.
    EXPECT_STREQ(error->what(), "Signed out on this computer. The server could not confirm revocation, so the previous "
                                "session may remain valid until it expires.");
    EXPECT_FALSE(h.credential->stored);
}

TEST_F(SignIn, signingOutACredentialThatCannotBeDecodedRemovesItLocally) {
    // An undecodable item yields no token, so no revocation can be sent. It is still removed, so
    // that the user can sign in afresh, and the error reports a local sign-out.
    h.credential->loadFailure = HostedKeychainError::decodeStatus;
    EXPECT_EQ(hostedErrorOf([&] { signOut(); })->kind(), Kind::revokedLocallyOnly);
    EXPECT_EQ(h.credential->removals, 1);
    EXPECT_FALSE(h.credential->loadFailure);
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(SignIn, signingOutWhenTheKeyringCannotBeReachedPassesItsErrorOn) {
    h.credential->loadFailure = HostedKeychainError::notAvailableStatus;
    // This is the store's own error type, not a HostedServiceError. Nothing is removed, since an
    // unreachable keyring may still hold a usable credential.
    EXPECT_THROW(signOut(), HostedKeychainError);
    EXPECT_EQ(h.credential->removals, 0);
}

TEST_F(SignIn, aSignInAnswerThatArrivesAfterSignOutIsDropped) {
    auto held = h.server.hold("POST", "/api/device/start", HttpsFixture::json(200, startAnswer()));
    auto beginning = h.start([&] { return h.client->beginSignIn(); });
    h.queue.runUntilIdle();
    // Waiting for the arrival fixes the order: the start request is at the server, its answer is
    // held back, and the sign-out runs in between. Released afterwards, the answer must not store
    // a token the user no longer wants.
    ASSERT_TRUE(held->waitArrived());
    signOut();
    held->release();
    EXPECT_THROW(h.finish(beginning), CancellationError);
    EXPECT_FALSE(h.credential->stored);
}

} // namespace
} // namespace zelvor
