/*
 * Checks how the hosted client posts a telemetry batch: the exact request, the limits it applies
 * before sending, and how it reports answers, a missing sign-in, cancellation and a failed
 * connection. The fixture stores an approved credential, and a test then scripts the HTTPS
 * fixture's answer, calls send and looks at the error or at the requests that arrived. Refusals by
 * the client are tested with a server ready to answer 204, so an empty request list shows that the
 * client itself held the batch back.
 */
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

using Kind = HostedServiceError::Kind;
using Event = NativeReliabilityEvent;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::string kPath = "/api/device/telemetry";

NativeTelemetryBatch batchOf(std::size_t events, std::string architecture = "x86_64") {
    NativeTelemetryBatch batch;
    batch.build = 42;
    batch.osMajor = 6;
    batch.architecture = std::move(architecture);
    // Even indexes are launches and odd ones captures. Both kinds are given 1234.5, yet the body
    // expected below carries durationMs for the capture and none for the launch.
    for (std::size_t i = 0; i < events; ++i)
        batch.events.emplace_back(i % 2 ? Event::captureSaved : Event::launchStarted, 1234.5);
    return batch;
}

// A batch whose body is exactly `bytes` long, padded through its architecture text.
NativeTelemetryBatch batchOfBodySize(std::size_t bytes) {
    // The body is measured with an empty architecture; each added 'x' then costs one byte, as it
    // needs no escaping in JSON. `bytes` must be at least that measured size, or the unsigned
    // subtraction wraps round to a huge length.
    NativeTelemetryBatch batch = batchOf(3, "");
    batch.architecture = std::string(bytes - batch.encoded().size(), 'x');
    return batch;
}

class TelemetryUpload : public ::testing::Test {
protected:
    void SetUp() override { h.storeApprovedCredential("bearer-1"); }
    void send(const NativeTelemetryBatch& batch) {
        h.run([&] { return h.client->sendTelemetry(batch); });
    }
    HostedClientHarness h;
};

TEST_F(TelemetryUpload, postsTheBatchWithItsTypeAndTheDeviceCredentialOnly) {
    h.server.on("POST", kPath, HttpsFixture::text(204, ""));
    const NativeTelemetryBatch batch = batchOf(2);
    send(batch);
    const auto sent = h.server.requestsTo(kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, batch.encoded());
    // Spelled out as well as compared with encoded(), so that a change of key order, names or
    // number format in the encoder itself is noticed.
    EXPECT_EQ(sent[0].body, R"({"v":1,"build":42,"osMajor":6,"architecture":"x86_64","events":[)"
                            R"({"name":"launch","outcome":"started"},)"
                            R"({"name":"capture","outcome":"saved","durationMs":1234.5}]})");
    // The full set of header names is compared, so an added header, such as a user agent or a
    // cookie, fails the test.
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("authorization", "content-length", "content-type", "host"));
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer bearer-1");
}

// The upper edge of the size limit; UnsendableBatch holds the case one byte above it.
TEST_F(TelemetryUpload, aBodyOfExactly8192BytesIsSent) {
    h.server.on("POST", kPath, HttpsFixture::text(204, ""));
    send(batchOfBodySize(8192));
    ASSERT_EQ(h.server.requestsTo(kPath).size(), 1u);
    EXPECT_EQ(h.server.requestsTo(kPath)[0].body.size(), 8192u);
}

struct AnswerCase {
    std::string name;
    HttpsFixture::Responder answer;
};

class RefusedTelemetryAnswer : public TelemetryUpload, public ::testing::WithParamInterface<AnswerCase> {};

// 204 is the success answer, so even 200 and 202 count as a service that is unavailable. A 401
// here neither signs the device out nor removes its credential: telemetry must not end a session.
// The single request also shows that nothing is retried.
TEST_P(RefusedTelemetryAnswer, isAnUnavailableServiceAndLeavesTheCredentialAlone) {
    h.server.on("POST", kPath, GetParam().answer);
    const auto error = hostedErrorOf([&] { send(batchOf(1)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(kindName(error->kind()), "serviceUnavailable");
    EXPECT_EQ(h.credential->removals, 0);
    EXPECT_TRUE(h.credential->stored);
    EXPECT_EQ(h.server.requests().size(), 1u) << "a redirect is not followed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTelemetryAnswer,
    ::testing::Values(AnswerCase{"ok200", HttpsFixture::text(200, "")},
                      AnswerCase{"accepted202", HttpsFixture::text(202, "")},
                      AnswerCase{"redirect307", HttpsFixture::redirect(307, "/api/device/telemetry2")},
                      AnswerCase{"unauthorised401", HttpsFixture::json(401, R"({"error":{"code":"unauthorized"}})")},
                      AnswerCase{"rateLimited429", HttpsFixture::json(429, R"({"error":{"code":"rate_limited","message":"Slow down."}})")},
                      AnswerCase{"serverError500", HttpsFixture::text(500, "")}),
    [](const auto& info) { return info.param.name; });

struct BatchCase {
    std::string name;
    NativeTelemetryBatch batch;
};

class UnsendableBatch : public TelemetryUpload, public ::testing::WithParamInterface<BatchCase> {};

// A batch needs 1 to 20 events and a body of at most 8192 bytes. The cases lie just outside: 0
// events, 21 events and 8193 bytes.
TEST_P(UnsendableBatch, isRefusedBeforeAnythingIsSent) {
    h.server.on("POST", kPath, HttpsFixture::text(204, ""));
    const auto error = hostedErrorOf([&] { send(GetParam().batch); });
    ASSERT_TRUE(error);
    EXPECT_EQ(kindName(error->kind()), "invalidResponse");
    EXPECT_THAT(h.server.requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, UnsendableBatch,
                         ::testing::Values(BatchCase{"noEvent", batchOf(0)}, BatchCase{"twentyOneEvents", batchOf(21)},
                                           BatchCase{"aBodyOf8193Bytes", batchOfBodySize(8193)}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TelemetryUpload, nothingIsSentWithoutAnApprovedUnexpiredSignIn) {
    h.server.on("POST", kPath, HttpsFixture::text(204, ""));
    h.credential->stored->approved = false;
    EXPECT_EQ(hostedErrorOf([&] { send(batchOf(1)); })->kind(), Kind::signInRequired);
    // Stores a fresh approved credential, so that the expiry set next is the sole reason for the
    // second refusal.
    h.storeApprovedCredential();
    // An expiry equal to the present moment already counts as expired.
    h.credential->stored->expiresAt = h.wallClock;
    EXPECT_EQ(hostedErrorOf([&] { send(batchOf(1)); })->kind(), Kind::signInRequired);
    EXPECT_THAT(h.server.requests(), IsEmpty());
}

TEST_F(TelemetryUpload, aCancelledSenderSendsNothing) {
    h.server.on("POST", kPath, HttpsFixture::text(204, ""));
    Task<> sending = h.start([&] { return h.client->sendTelemetry(batchOf(1)); });
    // Cancelled before finish drives the task to its end, so the cancellation has to be noticed
    // before a request goes out.
    sending.cancel();
    EXPECT_THROW(h.finish(sending), CancellationError);
    EXPECT_THAT(h.server.requests(), IsEmpty());
}

TEST_F(TelemetryUpload, aTransportFailurePassesThroughUnchanged) {
    // A port nobody listens on: the connection is refused.
    HostedServiceClient::Options options;
    // Shares the harness's stored credential, so the sign-in check passes and the call gets as far
    // as the connection. The error is then an HttpTransferError, not one turned into a
    // HostedServiceError.
    options.credentials = std::make_unique<MemoryCredentialStore>(h.credential);
    options.now = [this] { return h.wallClock; };
    HostedServiceClient unreachable(h.queue.ref(), HostedServiceConfiguration("https://127.0.0.1:9"), std::move(options));
    EXPECT_THROW(h.run([&] { return unreachable.sendTelemetry(batchOf(1)); }), HttpTransferError);
}

} // namespace
} // namespace zelvor::testing
