/*
 * Checks hosted.json, the record that ties a capture to its report on the service, and how a
 * status answer changes it. Most tests start from sampleLink(), which loads unchanged, alter it,
 * write it with save() or as plain text, and read it back with loadFrom() for the test
 * configuration. Missing or mistyped keys give a JsonError, while well-formed content that does
 * not fit the configured service gives invalidResponse. The last table works in memory and checks
 * how apply() merges a reported status and title into a link.
 */
#include "ZelvorHosted/HostedMediaTestSupport.hpp"
#include "ZelvorHosted/RecordTestSupport.hpp"
#include "Support/CaseNames.hpp"

#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor::testing {
namespace {

// Both ids are lower-case UUIDs containing letters, so the tests can write the same id in
// capitals. They differ from each other, so one can stand in for a wrong id.
constexpr const char* kCaptureID = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
constexpr const char* kReportID = "8d3e6b1a-2c4f-4e5d-9b7a-0f1e2d3c4b5a";

// The fields depend on each other: the report address is the origin, then /reports/, then the
// report id. A test that changes one of them alone breaks that agreement.
HostedCaptureLink sampleLink() {
    HostedCaptureLink link;
    link.captureID = kCaptureID;
    link.reportID = kReportID;
    link.serviceOrigin = kTestOrigin;
    link.reportURL = std::string(kTestOrigin) + "/reports/" + kReportID;
    link.status = "queued";
    link.title = "Export stalls at 99%";
    return link;
}

std::optional<HostedCaptureLink> loadFrom(const CaptureDirectory& directory) {
    return HostedCaptureLink::load(directory.path(), testConfiguration());
}

TEST(HostedCaptureLink, ACaptureWithoutTheRecordHasNoLink) {
    CaptureDirectory directory;
    EXPECT_EQ(loadFrom(directory), std::nullopt);
}

TEST(HostedCaptureLink, IsWrittenCompactlyInDeclarationOrderAndReadBack) {
    CaptureDirectory directory;
    sampleLink().save(directory.path());
    // Compares the raw text, because a comparison of parsed values would not notice a changed key
    // order or added white space.
    EXPECT_EQ(readFile(directory / "hosted.json"),
              std::string(R"({"captureID":")") + kCaptureID + R"(","reportID":")" + kReportID +
                  R"(","serviceOrigin":"https://reports.test","reportURL":"https://reports.test/reports/)" +
                  kReportID + R"(","status":"queued","title":"Export stalls at 99%"})");
    EXPECT_EQ(permissionsOf(directory / "hosted.json"), 0600u);
    EXPECT_EQ(loadFrom(directory), sampleLink());
}

TEST(HostedCaptureLink, LeavesOutAnAbsentTitleAndIgnoresUnknownKeys) {
    CaptureDirectory directory;
    HostedCaptureLink link = sampleLink();
    link.title.reset();
    // An absent title leaves no key behind, rather than a key with the value null.
    EXPECT_EQ(link.encoded().find("title"), std::string::npos);
    Json json = decodeJson(link.encoded());
    // The added key holds a nested object and the text is written in the pretty style, so reading
    // must depend neither on the set of keys nor on the compact layout.
    json["later"] = Json{{"x", 1}};
    writeFile(directory / "hosted.json", encodeJson(json, JsonStyle::pretty));
    EXPECT_EQ(loadFrom(directory), link);
}

TEST(HostedCaptureLink, AMissingOrMistypedKeyIsADecodingError) {
    CaptureDirectory directory;
    for (const char* key : {"captureID", "reportID", "serviceOrigin", "reportURL", "status"}) {
        // Decoded afresh for each key, so the damage done in one round does not carry over and
        // each failure has one cause.
        Json json = decodeJson(sampleLink().encoded());
        json.erase(key);
        writeFile(directory / "hosted.json", encodeJson(json));
        EXPECT_THROW(loadFrom(directory), JsonError) << "without " << key;
        // Puts the erased key back with a number, so the same key is tried first as missing and
        // then with the wrong type.
        json[key] = 7;
        writeFile(directory / "hosted.json", encodeJson(json));
        EXPECT_THROW(loadFrom(directory), JsonError) << key << " a number";
    }
}

// Pads the record with trailing spaces (still one JSON value) to an exact size.
std::string recordOfSize(std::size_t size) {
    std::string text = sampleLink().encoded();
    // The size must not be below the length of the encoded record: the subtraction is unsigned and
    // would wrap round to a huge count.
    text.append(size - text.size(), ' ');
    return text;
}

TEST(HostedCaptureLink, IsReadUpTo16KiBAndRefusedUnparsedBeyond) {
    CaptureDirectory directory;
    writeFile(directory / "hosted.json", recordOfSize(16'384));
    EXPECT_EQ(loadFrom(directory), sampleLink());
    // One byte over the limit, and 16,385 opening braces are no valid JSON. A parser would answer
    // with a JsonError, so invalidResponse shows that the size is checked first.
    writeFile(directory / "hosted.json", std::string(16'385, '{'));
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
}

// Before the mend the record was read wherever a link pointed, and whatever
// stood at its name was opened as a file.
TEST(HostedCaptureLink, ALinkOrAnythingButAPlainFileIsRefused) {
    CaptureDirectory directory;
    CaptureDirectory elsewhere;
    sampleLink().save(elsewhere.path());
    fs::create_symlink(elsewhere / "hosted.json", directory / "hosted.json");
    EXPECT_INVALID_RESPONSE(loadFrom(directory));

    fs::remove(directory / "hosted.json");
    fs::create_directory(directory / "hosted.json");
    EXPECT_INVALID_RESPONSE(loadFrom(directory));

    fs::remove(directory / "hosted.json");
    // Opening a named pipe for reading normally blocks until a writer appears, so a plain open
    // would hang the test. The assertion ends the test if the pipe cannot be made, since load
    // would then find no file at all.
    ASSERT_EQ(::mkfifo((directory / "hosted.json").c_str(), 0600), 0);
    EXPECT_INVALID_RESPONSE(loadFrom(directory)); // without waiting for a writer
}

// One row of the refusal table: change edits a loadable link in place, and description gives the
// test its name and the text printed for the row.
struct RefusedRecord {
    const char* description;
    std::function<void(HostedCaptureLink&)> change;
};

std::ostream& operator<<(std::ostream& out, const RefusedRecord& row) { return out << row.description; }

class RefusedRecords : public ::testing::TestWithParam<RefusedRecord> {};

TEST_P(RefusedRecords, AreRefusedAsAnUnexpectedResponse) {
    CaptureDirectory directory;
    HostedCaptureLink link = sampleLink();
    GetParam().change(link);
    // Written as plain text instead of through save(), so that the refusal can come from load
    // alone.
    writeFile(directory / "hosted.json", link.encoded());
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
}

const std::string kPage = std::string(kTestOrigin) + "/reports/" + kReportID;

// GoogleTest accepts only letters, digits and underscores in these names, so the descriptions pass
// through identifierFrom. The page address has to be exactly the origin, /reports/ and the report
// id: even a "?" with nothing after it is refused.
INSTANTIATE_TEST_SUITE_P(
    HostedCaptureLink, RefusedRecords,
    ::testing::Values(
        RefusedRecord{"an origin with a trailing slash", [](auto& l) { l.serviceOrigin += "/"; }},
        RefusedRecord{"another service origin", [](auto& l) { l.serviceOrigin = "https://other.test"; }},
        RefusedRecord{"a capture id that is no UUID", [](auto& l) { l.captureID = "capture-1"; }},
        RefusedRecord{"a report id that is no UUID", [](auto& l) {
                          // The address is changed together with the id so that the two still
                          // agree. With the id changed alone, a refusal could come from the
                          // mismatch and would not show that the id must be a UUID.
                          l.reportID = "../../x";
                          l.reportURL = std::string(kTestOrigin) + "/reports/../../x";
                      }},
        RefusedRecord{"a relative report address", [](auto& l) { l.reportURL = std::string("/reports/") + kReportID; }},
        RefusedRecord{"an empty query", [](auto& l) { l.reportURL = kPage + "?"; }},
        RefusedRecord{"a query", [](auto& l) { l.reportURL = kPage + "?share=1"; }},
        RefusedRecord{"a fragment", [](auto& l) { l.reportURL = kPage + "#top"; }},
        RefusedRecord{"a trailing slash", [](auto& l) { l.reportURL = kPage + "/"; }},
        RefusedRecord{"another port of the same host",
                      [](auto& l) { l.reportURL = std::string("https://reports.test:8443/reports/") + kReportID; }},
        RefusedRecord{"plain http", [](auto& l) { l.reportURL = std::string("http://reports.test/reports/") + kReportID; }},
        RefusedRecord{"user information",
                      [](auto& l) { l.reportURL = std::string("https://me@reports.test/reports/") + kReportID; }},
        RefusedRecord{"another report's page",
                      [](auto& l) { l.reportURL = std::string(kTestOrigin) + "/reports/" + kCaptureID; }},
        RefusedRecord{"the report id in another letter case", [](auto& l) {
                          // The same UUID in capitals while reportID stays in lower case: the id
                          // in the address has to match letter for letter, unlike the host name.
                          l.reportURL = std::string(kTestOrigin) + "/reports/8D3E6B1A-2C4F-4E5D-9B7A-0F1E2D3C4B5A";
                      }}),
    [](const auto& info) { return test::identifierFrom(info.param.description); });

TEST(HostedCaptureLink, AcceptsUpperCaseIdsAndTheOriginWrittenWithItsDefaultPort) {
    CaptureDirectory directory;
    HostedCaptureLink link = sampleLink();
    link.captureID = "3F2C9A4E-1B7D-4C8E-9A0F-5D6E7F8A9B0C";
    link.reportID = "8D3E6B1A-2C4F-4E5D-9B7A-0F1E2D3C4B5A";
    link.reportURL = std::string("https://Reports.TEST:443/reports/") + link.reportID;
    // Any status text loads from the record; it is not held to a list of known words.
    link.status = "anything the service says";
    writeFile(directory / "hosted.json", link.encoded());
    EXPECT_EQ(loadFrom(directory), link);
}

TEST(HostedCaptureLink, IsReadForTheConfiguredServiceAndItsPortOnly) {
    CaptureDirectory directory;
    HostedCaptureLink link = sampleLink();
    link.serviceOrigin = "https://reports.test:8443";
    link.reportURL = link.serviceOrigin + "/reports/" + kReportID;
    link.save(directory.path());
    EXPECT_EQ(HostedCaptureLink::load(directory.path(), HostedServiceConfiguration("https://REPORTS.test:8443/")), link);
    // The test configuration has the same host but the default port, and that makes it another
    // service.
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
}

struct TitleCase {
    const char* description;
    std::optional<std::string> stored;
    std::optional<std::string> loaded;
};

std::ostream& operator<<(std::ostream& out, const TitleCase& row) { return out << row.description; }

// Needed for pieces of several bytes, as the counting constructor of std::string repeats a single
// char.
std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

class LoadedTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(LoadedTitles, AreNormalised) {
    CaptureDirectory directory;
    HostedCaptureLink link = sampleLink();
    link.title = GetParam().stored;
    writeFile(directory / "hosted.json", link.encoded());
    EXPECT_EQ(loadFrom(directory)->title, GetParam().loaded);
}

// White space is trimmed at both ends, including U+2003 outside ASCII, and a blank title becomes
// none. The limit of 160 counts characters as a reader sees them, not bytes or code points: 200
// times "e" with a combining accent is cut to 160 pairs, which are 320 code points or 480 bytes,
// and no pair is split.
INSTANTIATE_TEST_SUITE_P(
    HostedCaptureLink, LoadedTitles,
    ::testing::Values(
        TitleCase{"no title", std::nullopt, std::nullopt},
        TitleCase{"only spaces and line breaks", " \n\t\r\n \u2003", std::nullopt},
        TitleCase{"white space around it", "\n  Crash on save \t\n", "Crash on save"},
        TitleCase{"200 characters", std::string(200, 'x'), std::string(160, 'x')},
        TitleCase{"200 characters of two code points each", repeated("e\u0301", 200), repeated("e\u0301", 160)},
        TitleCase{"200 flags of two code points each", repeated("\U0001F1E9\U0001F1EA", 200),
                  repeated("\U0001F1E9\U0001F1EA", 160)},
        TitleCase{"exactly 160 characters", std::string(160, 'y'), std::string(160, 'y')}),
    [](const auto& info) { return test::identifierFrom(info.param.description); });

// currentTitle is what the link holds before the call, and changed is the result expected from
// apply().
struct StatusCase {
    const char* description;
    std::optional<std::string> currentTitle;
    std::string reportedStatus;
    std::string reportedTitle; // empty when the service sent none
    bool changed;
    std::optional<std::string> titleAfter;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& row) { return out << row.description; }

class AppliedStatuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AppliedStatuses, ChangeTheLinkAsTheServiceSays) {
    const StatusCase& row = GetParam();
    HostedCaptureLink link = sampleLink();
    link.title = row.currentTitle;
    HostedReportStatus report;
    report.id = kReportID;
    report.status = row.reportedStatus;
    report.title = row.reportedTitle;
    EXPECT_EQ(link.apply(report), row.changed);
    EXPECT_EQ(link.status, row.reportedStatus);
    EXPECT_EQ(link.title, row.titleAfter);
}

// The link starts as "queued", so rows that report "queued" can change the title alone. The
// reported title is normalised before it is compared: " Known\n" becomes "Known", equals the
// current title and gives false. An empty or blank title never clears a known one, so "ready" with
// an empty title returns true and keeps "Known".
INSTANTIATE_TEST_SUITE_P(
    HostedCaptureLink, AppliedStatuses,
    ::testing::Values(
        StatusCase{"the same status with an empty title keeps the title", "Known", "queued", "", false, "Known"},
        StatusCase{"the same status with a blank title keeps the title", "Known", "queued", " \n", false, "Known"},
        StatusCase{"the same status and title change nothing", "Known", "queued", " Known\n", false, "Known"},
        StatusCase{"the same status with a new title", "Known", "queued", "Renamed", true, "Renamed"},
        StatusCase{"a first title", std::nullopt, "queued", "Named", true, "Named"},
        StatusCase{"a changed status", "Known", "ready", "", true, "Known"},
        StatusCase{"a long title is cut to 160 characters", std::nullopt, "queued", std::string(170, 'z'), true,
                   std::string(160, 'z')}),
    [](const auto& info) { return test::identifierFrom(info.param.description); });

} // namespace
} // namespace zelvor::testing
