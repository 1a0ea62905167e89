#include "Support/CaseNames.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor {
namespace {

using Kind = HostedServiceError::Kind;
using testing::HostedClientHarness;
using testing::HttpsFixture;
using testing::hostedErrorOf;
using testing::kindName;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class RequestLayer : public ::testing::Test {
protected:
    std::string request(const std::string& path, const std::string& method, std::optional<std::string> body = {},
                        std::optional<std::string> bearer = {}) {
        return h.run([&, path, method, body, bearer] { return h.client->requestData(path, method, body, bearer); });
    }
    std::optional<HostedServiceError> failure(const std::string& path, const std::string& method = "GET",
                                              std::optional<std::string> bearer = {}) {
        return hostedErrorOf([&] { request(path, method, std::nullopt, bearer); });
    }

    HostedClientHarness h;
};

TEST_F(RequestLayer, aJsonPostCarriesExactlyAcceptContentTypeAndBearer) {
    h.server.on("POST", "/api/echo", HttpsFixture::json(200, R"({"ok":true})"));
    EXPECT_EQ(request("/api/echo", "POST", std::string(R"({"name":"x"})"), std::string("tok-1")), R"({"ok":true})");

    const auto sent = h.server.requestsTo("/api/echo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"name":"x"})");
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("accept", "authorization", "content-length", "content-type", "host"));
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
}

TEST_F(RequestLayer, aPostWithoutBodyGetsNoContentTypeOfLibcurlsOwn) {
    h.server.on("POST", "/api/empty", HttpsFixture::json(200, "{}"));
    request("/api/empty", "POST");
    const auto sent = h.server.requestsTo("/api/empty");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].header("content-type"));
    EXPECT_FALSE(sent[0].header("authorization"));
    EXPECT_EQ(sent[0].header("accept"), "application/json");
}

TEST_F(RequestLayer, getAndDeleteSendNoBodyAndNoCookieOrCacheHeaders) {
    h.server.on("GET", "/api/thing", [](const auto&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=1; Path=/");
        response.set_content("{}", "application/json");
    });
    h.server.on("DELETE", "/api/thing", HttpsFixture::json(204, ""));
    request("/api/thing", "GET", std::nullopt, std::string("t"));
    request("/api/thing", "GET");
    request("/api/thing", "DELETE", std::nullopt, std::string("t"));
    const auto sent = h.server.requestsTo("/api/thing");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("accept", "authorization", "host"));
    EXPECT_THAT(sent[1].headerNames(), UnorderedElementsAre("accept", "host")); // no cookie sent back
    EXPECT_EQ(sent[2].method, "DELETE");
    EXPECT_THAT(sent[2].headerNames(), UnorderedElementsAre("accept", "authorization", "host"));
}

TEST_F(RequestLayer, aBodyOfExactlyTheCapIsAcceptedAndOneByteMoreIsRefused) {
    h.server.on("GET", "/api/at-cap", HttpsFixture::text(200, std::string(2'000'000, 'a')));
    h.server.on("GET", "/api/over-cap", HttpsFixture::text(200, std::string(2'000'001, 'a')));
    h.server.on("GET", "/api/over-cap-error", HttpsFixture::text(500, std::string(2'000'001, 'a')));
    EXPECT_EQ(request("/api/at-cap", "GET").size(), 2'000'000u);
    EXPECT_EQ(failure("/api/over-cap")->kind(), Kind::invalidResponse);
    EXPECT_EQ(failure("/api/over-cap-error")->kind(), Kind::invalidResponse);
}

TEST_F(RequestLayer, aBodyStreamedWithoutLengthIsCappedWhileItIsRead) {
    h.server.on("GET", "/api/endless", [](const auto&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'x');
            return sink.write(chunk.data(), chunk.size()); // until the client hangs up
        });
    });
    EXPECT_EQ(failure("/api/endless")->kind(), Kind::invalidResponse);
}

TEST_F(RequestLayer, aRedirectIsNeverFollowed) {
    h.server.on("GET", "/api/moved", HttpsFixture::redirect(302, "/api/elsewhere"));
    h.server.on("GET", "/api/elsewhere", HttpsFixture::json(200, "{}"));
    EXPECT_EQ(failure("/api/moved")->kind(), Kind::redirectRejected);
    EXPECT_TRUE(h.server.requestsTo("/api/elsewhere").empty());
}

TEST_F(RequestLayer, aPathOffTheOriginIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(failure("https://elsewhere.example.com/api")->kind(), Kind::invalidResponse);
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(RequestLayer, a401ForTheStoredTokenRemovesItAndForAnotherTokenLeavesItAlone) {
    h.server.on("GET", "/api/secure", HttpsFixture::json(401, "{}"));
    h.storeApprovedCredential("newer-token");

    EXPECT_EQ(failure("/api/secure", "GET", std::string("older-token"))->kind(), Kind::signInRequired);
    EXPECT_TRUE(h.credential->stored);
    EXPECT_EQ(failure("/api/secure", "GET")->kind(), Kind::signInRequired);
    EXPECT_TRUE(h.credential->stored);
    EXPECT_EQ(failure("/api/secure", "GET", std::string("newer-token"))->kind(), Kind::signInRequired);
    EXPECT_FALSE(h.credential->stored);
}

struct ErrorBodyCase {
    std::string name;
    int status;
    std::string body;
    Kind kind;
    std::string text;
};

class ServiceErrorBody : public ::testing::TestWithParam<ErrorBodyCase> {};

std::string messageBody(const std::string& code, const std::string& messageJson) {
    return R"({"error":{"code":")" + code + R"(","message":)" + messageJson + "}}";
}

const std::string kRejected429 = "Zelvornic could not complete this request (429). Your recording is still on this computer.";

TEST_P(ServiceErrorBody, mapsToTheUsersSentence) {
    const ErrorBodyCase& c = GetParam();
    HostedClientHarness h;
    h.server.on("GET", "/api/x", HttpsFixture::json(c.status, c.body));
    const auto error = hostedErrorOf([&] { h.run([&] { return h.client->requestData("/api/x", "GET", {}, {}); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(kindName(error->kind()), kindName(c.kind));
    EXPECT_EQ(error->what(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceErrorBody,
    ::testing::Values(
        ErrorBodyCase{"a listed code shows its trimmed message", 429, messageBody("rate_limited", R"("  \n Slow down.\n ")"),
                      Kind::serverMessage, "Slow down."},
        ErrorBodyCase{"a message of 300 characters is shown", 403,
                      messageBody("report_limit", "\"" + std::string(300, 'm') + "\""), Kind::serverMessage,
                      std::string(300, 'm')},
        ErrorBodyCase{"a message of 300 accented characters is shown", 403,
                      messageBody("report_limit", "\"" + [] { std::string s; for (int i = 0; i < 300; ++i) s += "e\xCC\x81"; return s; }() + "\""),
                      Kind::serverMessage, [] { std::string s; for (int i = 0; i < 300; ++i) s += "e\xCC\x81"; return s; }()},
        ErrorBodyCase{"a message of 301 characters is not", 429,
                      messageBody("rate_limited", "\"" + std::string(301, 'm') + "\""), Kind::rejected, kRejected429},
        ErrorBodyCase{"a code outside the list is not", 429, messageBody("teapot", R"("Slow down.")"), Kind::rejected,
                      kRejected429},
        ErrorBodyCase{"a message of white space only is not", 429, messageBody("rate_limited", R"(" \n\t ")"),
                      Kind::rejected, kRejected429},
        ErrorBodyCase{"a null message is not", 429, messageBody("rate_limited", "null"), Kind::rejected, kRejected429},
        ErrorBodyCase{"a missing message is not", 429, R"({"error":{"code":"rate_limited"}})", Kind::rejected,
                      kRejected429},
        ErrorBodyCase{"a body that is not JSON gives the status", 503, "<html>busy</html>", Kind::rejected,
                      "Zelvornic could not complete this request (503). Your recording is still on this computer."},
        ErrorBodyCase{"a message that is not text gives the status", 400, messageBody("deleted", "42"), Kind::rejected,
                      "Zelvornic could not complete this request (400). Your recording is still on this computer."}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

TEST(ServiceErrorBodyOnSuccess, a200WhoseBodyLooksLikeAnErrorIsReturned) {
    HostedClientHarness h;
    const std::string body = messageBody("rate_limited", R"("Slow down.")");
    h.server.on("GET", "/api/x", HttpsFixture::json(200, body));
    EXPECT_EQ(h.run([&] { return h.client->requestData("/api/x", "GET", {}, {}); }), body);
}

TEST_F(RequestLayer, cancellingTheTaskAbortsATransferThatIsWaitingForItsAnswer) {
    auto held = h.server.hold("GET", "/api/slow", HttpsFixture::json(200, "{}"));
    auto task = h.start([&] { return h.client->requestData("/api/slow", "GET", {}, {}); });
    h.queue.runUntilIdle();
    ASSERT_TRUE(held->waitArrived());
    task.cancel();
    EXPECT_THROW(h.finish(task), CancellationError);
    held->release();
}

TEST_F(RequestLayer, aServiceThatStopsAnsweringFailsAsUnreachableAfterTheStallLimit) {
    h.stallSeconds = 1;
    h.makeClient();
    auto held = h.server.hold("GET", "/api/stalled", HttpsFixture::json(200, "{}"));
    EXPECT_EQ(failure("/api/stalled")->kind(), Kind::serviceUnavailable);
    held->release();
}

TEST(RequestTransport, aServiceThatCannotBeReachedIsUnavailable) {
    HostedClientHarness h;
    HostedServiceClient::Options options;
    options.credentials = std::make_unique<testing::MemoryCredentialStore>(h.credential);
    options.trust.certificateAuthorityPem = h.server.certificateAuthorityPem();
    HostedServiceClient closed(h.queue.ref(), HostedServiceConfiguration("https://127.0.0.1:1"), std::move(options));
    const auto error = hostedErrorOf([&] { h.run([&] { return closed.requestData("/api/x", "GET", {}, {}); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::serviceUnavailable);
}

TEST(RequestTransport, aCertificateTheSystemDoesNotTrustIsRefused) {
    HostedClientHarness h;
    h.server.on("GET", "/api/x", HttpsFixture::json(200, "{}"));
    HostedServiceClient::Options options;
    options.credentials = std::make_unique<testing::MemoryCredentialStore>(h.credential);
    HostedServiceClient untrusting(h.queue.ref(), HostedServiceConfiguration(h.server.origin()), std::move(options));
    const auto error = hostedErrorOf([&] { h.run([&] { return untrusting.requestData("/api/x", "GET", {}, {}); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::serviceUnavailable);
    EXPECT_TRUE(h.server.requests().empty());
}

} // namespace
} // namespace zelvor
