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
using ::testing::UnorderedElementsAre;

const std::string kId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kSharePath = "/api/reports/" + kId + "/share";
const std::string kToken = "Ab3_-" + std::string(38, 'z'); // 43 characters

class ShareLink : public ::testing::Test {
protected:
    void SetUp() override { h.storeApprovedCredential("bearer-1"); }
    void answer(const std::string& url) {
        h.server.on("POST", kSharePath, HttpsFixture::json(200, Json{{"url", url}}.dump()));
    }
    std::string link() {
        return h.run([&] { return h.client->agentShareLink(kId); });
    }
    HostedClientHarness h;
};

TEST_F(ShareLink, aRelativeShareAddressBecomesTheMarkdownLinkOnTheOrigin) {
    answer("/s/" + kToken);
    EXPECT_EQ(link(), h.server.origin() + "/s/" + kToken + "?format=markdown");
    const auto sent = h.server.requestsTo(kSharePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("accept", "authorization", "content-length", "host"));
}

TEST_F(ShareLink, anAbsoluteShareAddressOnTheOriginIsAccepted) {
    answer(h.server.origin() + "/s/" + kToken);
    EXPECT_EQ(link(), h.server.origin() + "/s/" + kToken + "?format=markdown");
}

// A token written with percent-escapes must not pass for the 43 characters
// it would decode to: the path is checked as the service sent it.
TEST_F(ShareLink, aPercentEncodedTokenIsRefused) {
    answer("/s/" + kToken.substr(0, 42) + "%7A");
    EXPECT_EQ(hostedErrorOf([&] { link(); })->kind(), Kind::invalidResponse);
}

TEST_F(ShareLink, aLinkForASessionThatEndedMeanwhileIsDropped) {
    auto held = h.server.hold("POST", kSharePath, HttpsFixture::json(200, Json{{"url", "/s/" + kToken}}.dump()));
    h.server.on("DELETE", "/api/device/session", HttpsFixture::json(204, ""));
    auto sharing = h.start([&] { return h.client->agentShareLink(kId); });
    h.queue.runUntilIdle();
    ASSERT_TRUE(held->waitArrived());
    h.run([&] { return h.client->signOut(); });
    held->release();
    EXPECT_THROW(h.finish(sharing), CancellationError);
}

TEST_F(ShareLink, withoutAnApprovedSignInOrWithAnIdThatIsNoUuidNothingIsSent) {
    EXPECT_EQ(hostedErrorOf([&] { h.run([&] { return h.client->agentShareLink("x"); }); })->kind(), Kind::invalidResponse);
    h.credential->stored.reset();
    EXPECT_EQ(hostedErrorOf([&] { link(); })->kind(), Kind::signInRequired);
    EXPECT_TRUE(h.server.requests().empty());
}

struct ShareCase {
    std::string name;
    std::string url; // "{origin}" stands for the service origin
};

class RefusedShareAddress : public ::testing::TestWithParam<ShareCase> {};

TEST_P(RefusedShareAddress, isAnUnexpectedResponse) {
    HostedClientHarness h;
    h.storeApprovedCredential();
    std::string url = GetParam().url;
    if (const auto at = url.find("{origin}"); at != std::string::npos) url.replace(at, 8, h.server.origin());
    h.server.on("POST", kSharePath, HttpsFixture::json(200, Json{{"url", url}}.dump()));
    const auto error = hostedErrorOf([&] { h.run([&] { return h.client->agentShareLink(kId); }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidResponse);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedShareAddress,
    ::testing::Values(ShareCase{"a token of 42 characters", "/s/" + kToken.substr(0, 42)},
                      ShareCase{"a token of 44 characters", "/s/" + kToken + "z"},
                      ShareCase{"a token with a plus sign", "/s/" + kToken.substr(0, 42) + "+"},
                      ShareCase{"a token with a slash", "/s/" + kToken.substr(0, 42) + "/"},
                      ShareCase{"a token with an equals sign", "/s/" + kToken.substr(0, 42) + "="},
                      ShareCase{"a token with a letter outside ASCII", "/s/" + kToken.substr(0, 42) + "\xC3\xA9"},
                      ShareCase{"a path not under s", "/r/" + kToken},
                      ShareCase{"a query", "/s/" + kToken + "?format=html"},
                      ShareCase{"an empty query", "/s/" + kToken + "?"},
                      ShareCase{"a fragment", "/s/" + kToken + "#top"},
                      ShareCase{"another host", "https://elsewhere.example.com/s/" + kToken},
                      ShareCase{"plain http", "http://127.0.0.1/s/" + kToken}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

} // namespace
} // namespace zelvor
