/*
 * Checks which upload addresses and upload grants the hosted client accepts. Build settings first
 * become a pair of an API host and a host suffix; the client then holds each address against that
 * pair and its own service origin, and turns a grant with a known kind, method, header and expiry
 * into an upload request. The tests are tables with one row per rule, and a refusal by the client
 * or by the decoder has to be the invalidResponse error.
 */
#include "Support/CaseNames.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gtest/gtest.h>

namespace zelvor {
namespace {

using Kind = HostedServiceError::Kind;
using testing::HostedClientHarness;
using testing::hostedErrorOf;

// "{origin}" stands for the service origin (https://127.0.0.1:port).
struct AddressCase {
    std::string address;
    bool accepted;
};

// The build's two settings: kept when each is what it names, else no such host.
struct HostsSettingCase {
    const char* name;
    const char* apiHost;
    const char* suffix;
    HostedUploadHosts kept;
};
// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const HostsSettingCase& c, std::ostream* out) { *out << c.name; }

class UploadHostsSetting : public ::testing::TestWithParam<HostsSettingCase> {};

// A setting that breaks the rules is dropped, not repaired: an upper-case host is not lowered and
// a suffix without its dot does not gain one. Both settings may be absent, which leaves no blob
// host at all.
TEST_P(UploadHostsSetting, keepsOnlyAHostNameAndADottedSuffix) {
    EXPECT_EQ(HostedUploadHosts::fromSettings(GetParam().apiHost, GetParam().suffix), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadHostsSetting,
    ::testing::Values(
        HostsSettingCase{"both kept", "blob-api.zelvornic.test", ".blob.zelvornic.test",
                         {"blob-api.zelvornic.test", ".blob.zelvornic.test"}},
        HostsSettingCase{"none given", "", "", {}},
        HostsSettingCase{"a host without dots", "blobs", ".internal", {"blobs", ".internal"}},
        HostsSettingCase{"an address is not a host", "https://blob-api.zelvornic.test", "", {}},
        HostsSettingCase{"a host with a port", "blob-api.zelvornic.test:443", "", {}},
        HostsSettingCase{"a host with a path", "blob-api.zelvornic.test/api/blob/", "", {}},
        HostsSettingCase{"upper case is not written as matched", "Blob-API.zelvornic.test", "", {}},
        HostsSettingCase{"an empty label", "blob-api..zelvornic.test", "", {}},
        HostsSettingCase{"a label ending in a hyphen", "blob-.zelvornic.test", "", {}},
        HostsSettingCase{"a suffix without its dot", "", "blob.zelvornic.test", {}},
        HostsSettingCase{"a lone dot", "", ".", {}},
        HostsSettingCase{"a suffix with two dots", "", "..zelvornic.test", {}},
        HostsSettingCase{"a suffix with space", "", ".blob zelvornic.test", {}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 60); });

class UploadAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UploadAddress, isAcceptedOnlyOnTheBlobHostsOrTheServiceOrigin) {
    HostedClientHarness h;
    // Set before makeClient, so that the rebuilt client is the one that knows these hosts.
    h.uploadHosts = {"blob-api.zelvornic.test", ".blob.zelvornic.test"};
    h.makeClient();
    std::string address = GetParam().address;
    // 8 is the length of "{origin}". The fixture's port is known only at run time, so the table
    // cannot spell the origin out.
    if (const auto at = address.find("{origin}"); at != std::string::npos) address.replace(at, 8, h.server.origin());
    if (GetParam().accepted) {
        // The address comes back exactly as given: upper-case letters and an explicit :443 stay,
        // although the match ignores both.
        EXPECT_EQ(h.client->validatedUploadURL(address), address);
        return;
    }
    const auto error = hostedErrorOf([&] { (void)h.client->validatedUploadURL(address); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidResponse);
}

// The API host is held to its exact path /api/blob/, with a query allowed, and to port 443. A host
// under the suffix may use another path and port. The suffix's leading dot matters:
// "evilblob.zelvornic.test" ends in "blob.zelvornic.test" but not in ".blob.zelvornic.test", and
// the bare "blob.zelvornic.test" has nothing before the dot. Plain http, a user name and a
// fragment are refused on a blob host that would otherwise match.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadAddress,
    ::testing::Values(AddressCase{"https://blob-api.zelvornic.test/api/blob/?pathname=clip.mp4", true},
                      AddressCase{"https://blob-api.zelvornic.test:443/api/blob/", true},
                      AddressCase{"https://BLOB-API.zelvornic.test/api/blob/", true},
                      AddressCase{"https://blob-api.zelvornic.test/api/blob", false},
                      AddressCase{"https://blob-api.zelvornic.test/api/blob/x", false},
                      AddressCase{"https://blob-api.zelvornic.test:8443/api/blob/", false},
                      AddressCase{"http://blob-api.zelvornic.test/api/blob/", false},
                      AddressCase{"https://store-1.blob.zelvornic.test/clip.mp4?sig=1", true},
                      AddressCase{"https://store-1.blob.zelvornic.test:9000/clip.mp4", true},
                      AddressCase{"https://Store-1.BLOB.zelvornic.test/clip.mp4", true},
                      AddressCase{"http://store-1.blob.zelvornic.test/clip.mp4", false},
                      AddressCase{"https://blob.zelvornic.test/clip.mp4", false},
                      AddressCase{"https://evilblob.zelvornic.test/clip.mp4", false},
                      AddressCase{"https://user:pw@store-1.blob.zelvornic.test/clip.mp4", false},
                      AddressCase{"https://store-1.blob.zelvornic.test/clip.mp4#x", false},
                      AddressCase{"/api/upload", false},
                      AddressCase{"{origin}/api/upload/video", true},
                      AddressCase{"https://elsewhere.example.com/upload", false}),
    [](const auto& info) {
        // Static, so that one object sees the names of all rows: GoogleTest needs distinct names
        // within a suite, and addresses that differ in punctuation alone could give the same
        // identifier.
        static test::UniqueCaseNames names;
        return names(test::identifierFrom(info.param.address, 60));
    });

struct GrantCase {
    std::string name;
    HostedUploadGrant grant;
    std::optional<HostedUploadRequest> request; // none: invalidResponse
};

const std::string kUpload = "https://uploads.zelvornic.test/put/1";

// The defaults make a valid grant, with PUT and an expiry five minutes after the harness's clock,
// so a refused row differs from a good one in a single respect.
HostedUploadGrant grant(std::string kind, std::vector<std::pair<std::string, std::string>> headers,
                        std::string expiresAt = "2026-12-26T12:05:00Z", std::string method = "PUT") {
    return HostedUploadGrant{std::move(kind), kUpload, std::move(method), std::move(headers), std::move(expiresAt)};
}

class UploadGrant : public ::testing::TestWithParam<GrantCase> {};

// An accepted grant is reduced to its kind, address and content type; the method and the expiry
// are checked and then left out of the request.
TEST_P(UploadGrant, becomesAPutWithItsOneContentTypeOrIsRefused) {
    HostedClientHarness h; // now is 2026-12-26T12:00:00Z
    const GrantCase& c = GetParam();
    if (c.request) {
        EXPECT_EQ(h.client->uploadRequest(c.grant), *c.request);
        return;
    }
    const auto error = hostedErrorOf([&] { (void)h.client->uploadRequest(c.grant); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidResponse);
}

// Letter case is free in the header's name but not in its value or in the method. Each kind has
// its own content type: video/mp4 for the video, image/png for the frames. An expiry needs a time
// and a zone; the one half a second after the harness's noon is still accepted, so fractions of a
// second count.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadGrant,
    ::testing::Values(
        GrantCase{"a video grant expiring in whole seconds", grant("video", {{"content-type", "video/mp4"}}),
                  HostedUploadRequest{"video", kUpload, "video/mp4"}},
        GrantCase{"a frame grant expiring with milliseconds",
                  grant("firstFrame", {{"content-type", "image/png"}}, "2026-12-26T12:00:00.500Z"),
                  HostedUploadRequest{"firstFrame", kUpload, "image/png"}},
        GrantCase{"a header name in capitals", grant("finalFrame", {{"CONTENT-TYPE", "image/png"}}),
                  HostedUploadRequest{"finalFrame", kUpload, "image/png"}},
        GrantCase{"an expiry one second in the past", grant("video", {{"content-type", "video/mp4"}}, "2026-12-26T11:59:59Z"),
                  std::nullopt},
        GrantCase{"an expiry without zone", grant("video", {{"content-type", "video/mp4"}}, "2026-12-26T12:05:00"),
                  std::nullopt},
        GrantCase{"an expiry of a date alone", grant("video", {{"content-type", "video/mp4"}}, "2026-12-27"), std::nullopt},
        GrantCase{"the method put in lower case", grant("video", {{"content-type", "video/mp4"}}, "2026-12-26T12:05:00Z", "put"),
                  std::nullopt},
        GrantCase{"an unknown kind", grant("thumbnail", {{"content-type", "image/png"}}), std::nullopt},
        GrantCase{"a second header", grant("video", {{"content-type", "video/mp4"}, {"x-extra", "1"}}), std::nullopt},
        GrantCase{"no header", grant("video", {}), std::nullopt},
        GrantCase{"a content type differing in letter case", grant("video", {{"content-type", "Video/MP4"}}), std::nullopt},
        GrantCase{"the content type of another kind", grant("video", {{"content-type", "image/png"}}), std::nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

// A number in place of a header's text is refused while the grant is decoded, not converted to
// "5", so uploadRequest never sees such a grant.
TEST(UploadGrantDecoding, aHeaderValueThatIsNotTextIsRefused) {
    const Json element{{"kind", "video"}, {"url", kUpload}, {"method", "PUT"},
                       {"headers", {{"content-type", 5}}}, {"expiresAt", "2026-12-26T12:05:00Z"}};
    EXPECT_EQ(hostedErrorOf([&] { (void)HostedUploadGrant::decode(element); })->kind(), Kind::invalidResponse);
    Json missing = element;
    missing.erase("expiresAt");
    EXPECT_EQ(hostedErrorOf([&] { (void)HostedUploadGrant::decode(missing); })->kind(), Kind::invalidResponse);
}

} // namespace
} // namespace zelvor
