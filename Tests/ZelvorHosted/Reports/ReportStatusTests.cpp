/*
 * Checks fetchReport() against an HTTPS fixture: what is sent, how the answer is read and which
 * answers are refused. HostedClientHarness holds the server, the client and the stored credential.
 * A test stores an approved credential, sets the answer for a report's path, and calls the client
 * through run(). hostedErrorOf() hands back the error of a refused call, and the server's list of
 * requests shows whether anything was sent.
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
using ::testing::UnorderedElementsAre;

const std::string kId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";

class ReportStatus : public ::testing::Test {
protected:
    // Without an approved credential fetchReport() ends in signInRequired before it sends
    // anything. The same token is expected later in the authorization header.
    void SetUp() override { h.storeApprovedCredential("bearer-1"); }
    void answer(const std::string& id, Json body) {
        h.server.on("GET", "/api/reports/" + id, HttpsFixture::json(200, body.dump()));
    }
    // Accepted when id is the one asked for and url is that report's page, either as a path or as
    // a full address on the server's origin.
    static Json report(const std::string& id, const std::string& url) {
        return Json{{"id", id}, {"title", "Crash on save"}, {"markdown", "# Crash"}, {"version", 3},
                    {"status", "ready"}, {"errorCode", nullptr}, {"reportUrl", url}};
    }
    HostedReportStatus fetch(const std::string& id) {
        return h.run([&] { return h.client->fetchReport(id); });
    }
    HostedClientHarness h;
};

TEST_F(ReportStatus, isReadWithTheBearerAndItsPageResolvedOnTheOrigin) {
    answer(kId, report(kId, "/reports/" + kId));
    const HostedReportStatus status = fetch(kId);
    // The null errorCode becomes no value, and the path from the answer gets the server's origin
    // in front.
    EXPECT_EQ(status, (HostedReportStatus{kId, "Crash on save", "# Crash", 3, "ready", std::nullopt,
                                          h.server.origin() + "/reports/" + kId}));
    const auto sent = h.server.requestsTo("/api/reports/" + kId);
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole set of names, so an additional header fails the test just as a missing
    // one does.
    EXPECT_THAT(sent[0].headerNames(), UnorderedElementsAre("accept", "authorization", "host"));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer bearer-1");
}

TEST_F(ReportStatus, anUpperCaseIdIsAskedForAndAnsweredInTheSameCase) {
    std::string upper = kId;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    answer(upper, report(upper, h.server.origin() + "/reports/" + upper));
    EXPECT_EQ(fetch(upper).id, upper);
    // The service now answers the upper-case request with the lower-case id. It is the same UUID,
    // but the answer must repeat the id letter for letter.
    answer(upper, report(kId, "/reports/" + kId));
    EXPECT_EQ(hostedErrorOf([&] { fetch(upper); })->kind(), Kind::invalidResponse);
}

TEST_F(ReportStatus, aMissingOrNullTitleAndMarkdownAreEmpty) {
    Json body = report(kId, "/reports/" + kId);
    body.erase("title");
    body["markdown"] = nullptr;
    body["errorCode"] = "generation_failed";
    answer(kId, body);
    const HostedReportStatus status = fetch(kId);
    EXPECT_EQ(status.title, "");
    EXPECT_EQ(status.markdown, "");
    EXPECT_EQ(status.errorCode, "generation_failed");
}

TEST_F(ReportStatus, anIdThatIsNoUuidIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(hostedErrorOf([&] { fetch("not-a-uuid"); })->kind(), Kind::invalidResponse);
    // Put into the path as it stands, this id would lead from /api/reports/ to /api/device/status.
    EXPECT_EQ(hostedErrorOf([&] { fetch("../device/status"); })->kind(), Kind::invalidResponse);
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(ReportStatus, withoutAnApprovedSignInNothingIsSent) {
    // The bearer from SetUp() stays stored, so the refusal comes from the missing approval and not
    // from a missing credential.
    h.credential->stored->approved = false;
    EXPECT_EQ(hostedErrorOf([&] { fetch(kId); })->kind(), Kind::signInRequired);
    EXPECT_TRUE(h.server.requests().empty());
}

struct AnswerCase {
    std::string name;
    std::function<void(Json&)> change;
};

class RefusedReportAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RefusedReportAnswer, isAnUnexpectedResponse) {
    // This suite does not derive from ReportStatus, so it needs a harness and a credential of its
    // own.
    HostedClientHarness h;
    h.storeApprovedCredential();
    Json body{{"id", kId}, {"version", 1}, {"status", "queued"}, {"reportUrl", "/reports/" + kId}};
    GetParam().change(body);
    h.server.on("GET", "/api/reports/" + kId, HttpsFixture::json(200, body.dump()));
    const auto error = hostedErrorOf([&] { h.run([&] { return h.client->fetchReport(kId); }); });
    // Ends the test when nothing was thrown, because the next line reads the kind through the
    // error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidResponse);
}

// Each row alters one key of the base answer. The page rows show that the address must be the
// asked report's own page on the same origin, with nothing after the id, not even a lone "?".
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedReportAnswer,
    ::testing::Values(
        AnswerCase{"without version", [](Json& b) { b.erase("version"); }},
        AnswerCase{"with a status outside the five words", [](Json& b) { b["status"] = "done"; }},
        AnswerCase{"with another id", [](Json& b) { b["id"] = "00000000-0000-4000-8000-000000000000"; }},
        AnswerCase{"with a page that has a query", [](Json& b) { b["reportUrl"] = "/reports/" + kId + "?x=1"; }},
        AnswerCase{"with a page that has an empty query", [](Json& b) { b["reportUrl"] = "/reports/" + kId + "?"; }},
        AnswerCase{"with a page with a trailing slash", [](Json& b) { b["reportUrl"] = "/reports/" + kId + "/"; }},
        AnswerCase{"with the page of another report",
                   [](Json& b) { b["reportUrl"] = "/reports/00000000-0000-4000-8000-000000000000"; }},
        AnswerCase{"with a page on another host",
                   [](Json& b) { b["reportUrl"] = "https://elsewhere.example.com/reports/" + kId; }},
        AnswerCase{"with a title that is a number", [](Json& b) { b["title"] = 5; }}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

} // namespace
} // namespace zelvor
