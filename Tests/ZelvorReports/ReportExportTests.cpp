/*
 * Tests the two steps of a portable report export against a real capture folder built on disk.
 * First prepareExport reads a report, judges its links and returns a plan holding the file
 * contents and an inventory; then exportReport writes that plan into a new folder. The first
 * fixture builds the capture and offers helpers that turn a markdown string into a plan or an
 * outcome text, and the second derives from it to add a ready plan and an output folder. Expected
 * failures are compared by their exact sentence or errno, so the tests also fix which check
 * answers first when an input breaks more than one rule.
 */
#include "ReportTestSupport.hpp"

#include "ZelvorPlatform/Files/Json.hpp"
#include "Support/CaseNames.hpp"

#include <cerrno>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Name of the report inside the capture; the export renames it, so the plans below list it as
// report.md.
constexpr const char* kReport = "report-local-1.md";

class ReportExportTest : public ::testing::Test {
protected:
    // Builds a fresh capture for each test. The evidence names are picked for the link tests: a
    // space, parentheses, an upper-case extension, a text file that is no image, and a frames
    // subfolder used by the evidence indexes. The evidence folder is not created separately, so
    // writeFile has to make missing parent folders.
    void SetUp() override {
        capture = folder.path() / "capture";
        createDirectory(capture);
        writeFile(capture / "clip.mp4", "MOVIE");
        writeFile(capture / "manifest.json", "{}");
        writeFile(capture / "evidence" / "a.png", "PNG-A");
        writeFile(capture / "evidence" / "a b.png", "PNG-AB");
        writeFile(capture / "evidence" / "A.PNG", "PNG-UPPER");
        writeFile(capture / "evidence" / "a(1).png", "PNG-PAREN");
        writeFile(capture / "evidence" / "notes.txt", "text");
        writeFile(capture / "evidence" / "frames" / "1.png", "FRAME-1");
        writeFile(capture / "evidence" / "frames" / "2.png", "FRAME-2");
        writeFile(capture / "evidence" / "0001.png", "FRAME-0001");
    }

    // Returns a new store on each call, so nothing a store might remember carries over between two
    // steps of a test.
    ReportStore store() const { return ReportStore(capture, fixedOptions()); }

    // Overwrites the same report file on each call, which lets one test plan many texts in a row.
    // Exceptions from prepareExport pass through to the caller.
    ReportExportPlan planFor(const std::string& markdown) {
        writeFile(capture / kReport, markdown);
        return store().prepareExport(kReport);
    }

    // Drops the plan and keeps just how the attempt ended, as text: the refusal sentence, or
    // "errno N" for a system error.
    std::string outcomeFor(const std::string& markdown) {
        return outcomeOf([&] { planFor(markdown); });
    }

    // Keeps the inventory's own order instead of sorting, so comparisons with a sorted list also
    // check that the plan is sorted.
    static std::vector<std::string> pathsOf(const ReportExportPlan& plan) {
        std::vector<std::string> paths;
        for (const ReportExportItem& item : plan.inventory) paths.push_back(item.relativePath);
        return paths;
    }

    // Stores an evidence index; relativePath is taken from the capture root, not from the evidence
    // folder.
    void index(const std::string& relativePath, const Json& document) {
        writeFile(capture / relativePath, document.dump());
    }

    TemporaryFolder folder;
    fs::path capture;
};

TEST_F(ReportExportTest, AReportWithoutLinksExportsTheReportAndTheClip) {
    // An edited copy under working takes precedence over the report in the capture root. The size
    // proves it: "edited text" has 11 bytes, "original text" would have 13.
    writeFile(capture / "working" / kReport, "edited text");
    const ReportExportPlan plan = planFor("original text");
    EXPECT_EQ(plan.inventory, (std::vector<ReportExportItem>{{"clip.mp4", 5}, {"report.md", 11}}));
    EXPECT_EQ(plan.files.at("report.md"), "edited text");
    EXPECT_EQ(plan.files.at("clip.mp4"), "MOVIE");
    // The plan stores the resolved path, so the expectation must be resolved too in case the
    // temporary folder is itself reached through a link.
    EXPECT_EQ(plan.capturePath, fs::canonical(capture).string());
}

// The clip is part of a plan even when the report does not link it, so plain text is enough to
// trigger both failures.
TEST_F(ReportExportTest, AClipThatIsMissingOrALinkCannotBeExported) {
    fs::rename(capture / "clip.mp4", folder.path() / "clip.mp4");
    EXPECT_EQ(outcomeFor("text"), "errno " + std::to_string(ENOENT));
    // The link points to the moved, intact clip. The refusal therefore concerns the link itself
    // and not a missing target.
    fs::create_symlink(folder.path() / "clip.mp4", capture / "clip.mp4");
    EXPECT_EQ(outcomeFor("text"), kNotRegularOrLink);
}

// Each destination, linked from an otherwise plain report: the files it adds, or the sentence.
struct DestinationCase {
    std::string markdown;
    std::vector<std::string> added; // besides clip.mp4 and report.md
    std::string refusal;            // empty when exported
};

void PrintTo(const DestinationCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.markdown); }

// Combines the capture fixture with a parameter, so each row of the table starts from an untouched
// capture.
class ExportDestination : public ReportExportTest, public ::testing::WithParamInterface<DestinationCase> {};

// A refused row is judged by its sentence alone. Otherwise the row's additions are merged with the
// two fixed files and compared with the complete inventory, so an extra file fails as surely as a
// missing one. Adding evidence/a.png, for example, expects clip.mp4, evidence/a.png, report.md.
TEST_P(ExportDestination, IsKeptLeftAloneOrRefused) {
    const DestinationCase& c = GetParam();
    if (!c.refusal.empty()) {
        EXPECT_EQ(outcomeFor(c.markdown), c.refusal);
        return;
    }
    std::vector<std::string> expected{"clip.mp4", "report.md"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    // Sorting happens by byte value, so a row may list its additions in any order: "evidence/a
    // b.png" comes before "evidence/a.png" because a space sorts below a dot.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pathsOf(planFor(c.markdown)), expected);
}

// These sentences must match the thrown text exactly. This one answers for file, data and
// javascript links; web links, mailto links and fragments are left alone.
const char* const kSchemes = "Portable export cannot include absolute file links or unsupported URL schemes.";
// Covers paths starting with a slash, plain or as %2F, as well as queries, backslashes, broken
// percent escapes, bytes that are not UTF-8 and control characters that appear after decoding.
const char* const kMalformed = "An evidence link is absolute, malformed, or unsupported.";
// Applies to path segments, not to where the path ends up: evidence/../clip.mp4 would stay inside
// the capture and is still refused, as are an empty segment and a lone dot.
const char* const kEscapes = "An evidence link escapes the selected capture.";
// For well-formed paths inside the capture that name neither the clip nor something under
// evidence, including the report itself.
const char* const kOutside = "Only the selected recording and evidence images/index may be included in a portable report.";
// For paths under evidence with an unsupported name, such as notes.txt or the frames folder.
// Frames named by an evidence index get the same sentence.
const char* const kNotImage = "An evidence link is not a supported image or evidence.json index.";
// A reference definition is enough to refuse the report, even when it points to a web address that
// would be fine inline.
const char* const kForms = "Portable export supports inline Markdown links, not reference-style or HTML assets.";
const char* const kUncheckable =
    "A Markdown link cannot be exported. Use an inline link with an encoded path or an angle-bracket destination.";

// Rows that combine several links show that one bad link refuses the whole report, whatever the
// others are. They also show precedence: a file link is normally refused for its scheme, but with
// parentheses in its path it gets the sentence for links that cannot be exported.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportDestination,
    ::testing::Values(
        // left alone
        DestinationCase{"[web](https://example.com/a?b=1#c) [mail](mailto:x@example.com) [top](#section)", {}, ""},
        DestinationCase{"[web](HTTP://EXAMPLE.COM)", {}, ""},
        DestinationCase{"[clip](./clip.mp4#t=5) and [clip](clip%2Emp4) and [clip](<clip.mp4>)", {}, ""},
        // a bare web link is cut at its first ")", which keeps its scheme
        DestinationCase{"[w](https://example.com/Foo_(bar))", {}, ""},
        DestinationCase{"[w](HTTP://e.com/a_(b)) [m](mailto:a(b)@e.com) [t](#a(b)) [s](evidence/a.png)",
                        {"evidence/a.png"}, ""},
        // kept
        DestinationCase{"[shot](evidence/a.png \"title\")", {"evidence/a.png"}, ""},
        DestinationCase{"![shot](<evidence/a b.png>)", {"evidence/a b.png"}, ""},
        DestinationCase{"[shot](evidence/a%20b.png) [again](./evidence/a.png 'x')",
                        {"evidence/a b.png", "evidence/a.png"}, ""},
        DestinationCase{"[upper](evidence/A.PNG) [paren](<evidence/a(1).png>)",
                        {"evidence/A.PNG", "evidence/a(1).png"}, ""},
        DestinationCase{"[twice](evidence/a.png) [twice](evidence/a.png)", {"evidence/a.png"}, ""},
        // refused
        DestinationCase{"[f](file:///etc/passwd)", {}, kSchemes},
        DestinationCase{"[d](data:image/png;base64,AAAA)", {}, kSchemes},
        DestinationCase{"[j](javascript:void)", {}, kSchemes},
        DestinationCase{"[x](evidence/../clip.mp4)", {}, kEscapes},
        DestinationCase{"[x](evidence//a.png)", {}, kEscapes},
        DestinationCase{"[x](.)", {}, kEscapes},
        DestinationCase{"[x](./)", {}, kEscapes},
        DestinationCase{"[x](/Users/x/a.png)", {}, kMalformed},
        DestinationCase{"[x](evidence/a.png?x=1)", {}, kMalformed},
        DestinationCase{"[x](evidence/%2e%2e%2Fa.png%3F)", {}, kMalformed},
        DestinationCase{"[x](evidence/%zz.png)", {}, kMalformed},
        DestinationCase{"[x](evidence/%C3.png)", {}, kMalformed},
        DestinationCase{"[x](evidence/a%00.png)", {}, kMalformed},
        DestinationCase{"[x](evidence/%E2%80%AEgnp.a)", {}, kMalformed},
        DestinationCase{"[x](C:\\evidence\\a.png)", {}, kMalformed},
        DestinationCase{"[x](%2Fetc/passwd)", {}, kMalformed},
        DestinationCase{"[x](manifest.json)", {}, kOutside},
        DestinationCase{"[x](report-local-1.md)", {}, kOutside},
        DestinationCase{"[x](evidence/notes.txt)", {}, kNotImage},
        DestinationCase{"[x](evidence/frames)", {}, kNotImage},
        DestinationCase{"[x][ref]\n\n[ref]: evidence/a.png", {}, kForms},
        DestinationCase{"text\n   [ref]: https://example.com", {}, kForms},
        DestinationCase{"<img src=\"evidence/a.png\">", {}, kForms},
        DestinationCase{"<A HREF=\"x\">", {}, kForms},
        DestinationCase{"<video src=clip.mp4> <source src=x>", {}, kForms},
        DestinationCase{"[x](evidence/a b.png)", {}, kUncheckable},
        DestinationCase{"[x](evidence/a(1).png)", {}, kUncheckable},
        DestinationCase{"[x](clip(1).mp4) [w](https://example.com/)", {}, kUncheckable},
        DestinationCase{"[f](file:///tmp/a_(b)) [j](javascript:alert(1))", {}, kUncheckable},
        DestinationCase{"a stray ](", {}, kUncheckable},
        DestinationCase{"[x](<evidence/a](b.png>)", {}, kUncheckable}),
    [](const auto& info) {
        // Static because the generator runs once per row: different markdown can shrink to the
        // same identifier, and names already given out must be remembered across calls, since test
        // names have to be unique.
        static test::UniqueCaseNames unique;
        const DestinationCase& c = info.param;
        // The refusal is tested first because refused rows also have an empty list of additions
        // and would otherwise be labelled as left alone.
        const char* outcome = !c.refusal.empty() ? "Refused_" : c.added.empty() ? "LeftAlone_" : "Kept_";
        return unique(outcome + test::identifierFrom(c.markdown));
    });

// Reserves the final length up front, so building the long inputs below needs no repeated
// reallocation.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Texts on which a backtracking matcher runs out of stack or takes quadratic time.
TEST_F(ReportExportTest, LongRunsOfLinkLikeTextAreScannedToTheirResult) {
    // The padding must not change the result: whatever surrounds the link, the plan gains exactly
    // evidence/a.png. Spaces are tried before the destination, before the title and after it,
    // followed by long runs of line feeds and opening brackets ahead of the link.
    const std::vector<std::string> withImage{"clip.mp4", "evidence/a.png", "report.md"};
    EXPECT_EQ(pathsOf(planFor("[w](" + repeated(" ", 200000) + "evidence/a.png)")), withImage);
    EXPECT_EQ(pathsOf(planFor("[w](evidence/a.png" + repeated(" ", 200000) + "\"t\")")), withImage);
    EXPECT_EQ(pathsOf(planFor("[w](evidence/a.png 't'" + repeated("\t", 200000) + ")")), withImage);
    EXPECT_EQ(pathsOf(planFor(repeated("\n", 40000) + "[w](evidence/a.png)")), withImage);
    EXPECT_EQ(pathsOf(planFor(repeated(" \n", 40000) + "[w](evidence/a.png)")), withImage);
    EXPECT_EQ(pathsOf(planFor(repeated("[", 40000) + "[w](evidence/a.png)")), withImage);
    // Three characters repeated 13334 times give 40002 characters of link openings that never
    // close. The scan has to end in a refusal, not in a crash or an empty plan.
    EXPECT_EQ(outcomeFor(repeated("](<", 13334)), kUncheckable);
    EXPECT_EQ(outcomeFor(repeated("\n", 40000) + "[r]: evidence/a.png"), kForms);
}

// Walks through the places where a link can hide: the file itself, a folder on the way to it, the
// evidence index, and a frame that an index names. The steps build on each other, so their order
// matters.
TEST_F(ReportExportTest, LinkedEvidenceIsCheckedWithoutFollowingLinks) {
    writeFile(folder.path() / "outside.png", "OUT");
    fs::create_symlink(folder.path() / "outside.png", capture / "evidence" / "link.png");
    EXPECT_EQ(outcomeFor("[x](evidence/link.png)"), kNotRegularOrLink);

    // Here b.png is a regular file and just its parent folder is a link, so checking the last path
    // component alone would let it pass.
    createDirectory(folder.path() / "shots");
    writeFile(folder.path() / "shots" / "b.png", "OUT");
    fs::create_directory_symlink(folder.path() / "shots", capture / "evidence" / "shots");
    EXPECT_EQ(outcomeFor("[x](evidence/shots/b.png)"), kNotRegularOrLink);

    // The index is first stored as real.json, a name the report does not link, so it can serve as
    // the target of a link in the next steps.
    fs::create_symlink(capture / "evidence" / "0001.png", capture / "evidence" / "frames" / "linked.png");
    index("evidence/real.json", Json::object({{"durationSeconds", 1},
                                              {"frames", Json::array({Json::object({{"id", "a"},
                                                                                     {"timestampSeconds", 0},
                                                                                     {"path", "frames/linked.png"}})})}}));
    // The sub folder does not exist yet; a missing index is reported as the system error, not as a
    // refusal sentence.
    EXPECT_EQ(outcomeFor("[x](evidence/sub/evidence.json)"), "errno " + std::to_string(ENOENT));
    createDirectory(capture / "evidence" / "sub");
    fs::create_symlink(capture / "evidence" / "real.json", capture / "evidence" / "sub" / "evidence.json");
    EXPECT_EQ(outcomeFor("[x](evidence/sub/evidence.json)"), kNotRegularOrLink);
    // Renaming turns the same document into a regular evidence.json. The index itself now passes,
    // which leaves its linked frame as the reason for the refusal.
    fs::rename(capture / "evidence" / "real.json", capture / "evidence" / "evidence.json");
    EXPECT_EQ(outcomeFor("[x](evidence/evidence.json)"), kNotRegularOrLink); // its frame is a link

    // The name passes as an image, so it is the file type that must stop a folder.
    createDirectory(capture / "evidence" / "dir.png");
    EXPECT_EQ(outcomeFor("[x](evidence/dir.png)"), kNotRegularOrLink);
    EXPECT_EQ(outcomeFor("[x](evidence/absent.png)"), "errno " + std::to_string(ENOENT));
}

// Linking an index pulls in the frames it names, although the report does not mention them. A
// relative frame path counts from the index's folder, so frames/1.png becomes
// evidence/frames/1.png, and an absolute path inside the capture leads to the same kind of entry.
// The timestamps 10 and 2.5 show that a frame may lie exactly at the duration and that frames need
// not be in time order.
TEST_F(ReportExportTest, AnEvidenceIndexIsRewrittenWithRelativePaths) {
    index("evidence/evidence.json",
          Json::object({{"v", 3},
                        {"note", "dropped"},
                        {"durationSeconds", 10},
                        {"frames", Json::array({Json::object({{"id", "f1"},
                                                              {"timestampSeconds", 10},
                                                              {"path", "frames/1.png"},
                                                              {"label", "dropped"}}),
                                                Json::object({{"id", "f2"},
                                                              {"timestampSeconds", 2.5},
                                                              {"path", (capture / "evidence/frames/2.png").string()}})})}}));
    const ReportExportPlan plan = planFor("See [the index](evidence/evidence.json).");
    EXPECT_EQ(pathsOf(plan), (std::vector<std::string>{"clip.mp4", "evidence/evidence.json", "evidence/frames/1.png",
                                                       "evidence/frames/2.png", "report.md"}));
    // The comparison covers the full text of the rewritten index, so key order, number format and
    // whitespace count too. A change in the output needs the golden file updated with it.
    EXPECT_EQ(plan.files.at("evidence/evidence.json"), goldenFile("portable-evidence-index.json"));
    EXPECT_EQ(plan.files.at("evidence/frames/2.png"), "FRAME-2");
}

// Links inside the capture are refused, but an absolute path may reach the capture folder itself
// through one. The path alias/evidence/0001.png resolves to evidence/0001.png in the capture and
// is exported under that name. Timestamp 0 is accepted as the lower bound.
TEST_F(ReportExportTest, AnAbsoluteFramePathMayNameTheCaptureThroughALink) {
    fs::create_directory_symlink(capture, folder.path() / "alias");
    index("evidence/run/evidence.json",
          Json::object({{"durationSeconds", 4.5},
                        {"frames", Json::array({Json::object({{"id", "start"},
                                                              {"timestampSeconds", 0},
                                                              {"path", (folder.path() / "alias/evidence/0001.png").string()}})})}}));
    const ReportExportPlan plan = planFor("[run](<evidence/run/evidence.json>)");
    EXPECT_EQ(plan.files.at("evidence/run/evidence.json"), goldenFile("portable-evidence-index-run.json"));
    EXPECT_EQ(plan.files.at("evidence/0001.png"), "FRAME-0001");
}

TEST_F(ReportExportTest, AnInvalidEvidenceIndexFails) {
    // A null argument leaves the key out, so a row can tell a missing field from one with the
    // wrong type.
    const auto frame = [](Json id, Json timestamp, Json path) {
        Json f = Json::object();
        if (!id.is_null()) f["id"] = id;
        if (!timestamp.is_null()) f["timestampSeconds"] = timestamp;
        if (!path.is_null()) f["path"] = path;
        return f;
    };
    const auto withFrames = [](Json duration, Json frames) {
        Json document = Json::object({{"frames", frames}});
        if (!duration.is_null()) document["durationSeconds"] = duration;
        return document;
    };
    // Valid beside a duration of 10, so in rows that use it the failure comes from the other part
    // of the document.
    const Json good = frame("f1", 1, "frames/1.png");
    const std::string lacking = "The evidence index lacks a valid duration or frames.";
    const std::string badFrame = "The evidence index has an invalid frame reference.";
    struct Case {
        Json document;
        std::string outcome;
    };
    // The first group breaks the document's shape: the duration must be a number above zero, and
    // frames a non-empty array of objects. The next group breaks one frame: its time must lie from
    // 0 to the duration, so 10.5 and -0.1 fail, and its id must be a unique, non-empty string. Ids
    // compare by canonical equivalence, which makes the two spellings of fé duplicates. The last
    // group concerns paths: ../0001.png is refused although it stays inside the capture, and
    // ../manifest.json gets the image sentence instead, so the file type is judged before the
    // parent step.
    const Case cases[] = {
        {Json::array({good}), lacking},
        {Json::object(), lacking},
        {withFrames(nullptr, Json::array({good})), lacking},
        {withFrames(0, Json::array({good})), lacking},
        {withFrames(-1, Json::array({good})), lacking},
        {withFrames("10", Json::array({good})), lacking},
        {withFrames(true, Json::array({good})), lacking},
        {withFrames(10, Json::array()), lacking},
        {withFrames(10, good), lacking},
        {withFrames(10, Json::array({good, "frames/2.png"})), lacking},
        {withFrames(10, Json::array({frame("f1", 10.5, "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({frame("f1", -0.1, "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({good, frame("f1", 2, "frames/2.png")})), badFrame},
        {withFrames(10, Json::array({good, frame("f\u00E9", 2, "frames/2.png"), frame("fe\u0301", 3, "frames/2.png")})),
         badFrame},
        {withFrames(10, Json::array({frame("", 1, "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({frame(nullptr, 1, "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({frame(7, 1, "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({frame("f1", "1", "frames/1.png")})), badFrame},
        {withFrames(10, Json::array({frame("f1", 1, nullptr)})), badFrame},
        {withFrames(10, Json::array({frame("f1", 1, 1)})), badFrame},
        {withFrames(10, Json::array({frame("f1", 1, "../0001.png")})), "An evidence path escapes the selected capture."},
        {withFrames(10, Json::array({frame("f1", 1, "../manifest.json")})), kNotImage},
        {withFrames(10, Json::array({frame("f1", 1, "../../clip.png")})), "An evidence path escapes the selected capture."},
        {withFrames(10, Json::array({frame("f1", 1, "/a//b.png")})),
         "An indexed frame path is malformed or escapes its capture."},
        {withFrames(10, Json::array({frame("f1", 1, "/a/../b.png")})),
         "An indexed frame path is malformed or escapes its capture."},
        {withFrames(10, Json::array({frame("f1", 1, "/b.png")})), "An indexed frame is outside the selected capture."},
        {withFrames(10, Json::array({frame("f1", 1, "/tmp/elsewhere/b.png")})),
         "An indexed frame is outside the selected capture."},
        {withFrames(10, Json::array({frame("f1", 1, (capture / "manifest.json").string())})), kNotImage},
    };
    // Each round overwrites the same index file. The dumped document in the message identifies the
    // failing row, since the rows have no names.
    for (const Case& c : cases) {
        index("evidence/evidence.json", c.document);
        EXPECT_EQ(outcomeFor("[i](evidence/evidence.json)"), c.outcome) << c.document.dump();
    }
    // Text that does not parse surfaces as JsonError instead of a sentence, so this calls planFor
    // directly and checks the exception type.
    writeFile(capture / "evidence" / "evidence.json", "{not json");
    EXPECT_THROW(planFor("[i](evidence/evidence.json)"), JsonError);
}

// --- Writing the export

class ReportExportWriteTest : public ReportExportTest {
protected:
    // The base setup must run first because it creates the capture. The index has to be written
    // before planning, since prepareExport reads it. The resulting plan holds five files: the
    // clip, the report, the index, its frame and a.png.
    void SetUp() override {
        ReportExportTest::SetUp();
        destinations = folder.path() / "out";
        createDirectory(destinations);
        index("evidence/evidence.json",
              Json::object({{"durationSeconds", 3},
                            {"frames", Json::array({Json::object(
                                           {{"id", "f1"}, {"timestampSeconds", 1}, {"path", "frames/1.png"}})})}}));
        plan = planFor("[i](evidence/evidence.json) [a](evidence/a.png)");
    }

    // Lies beside the capture, not inside it, and starts empty, so a listing of it shows whatever
    // an export leaves behind.
    fs::path destinations;
    // Tests that need a damaged plan change a copy and leave this one as prepared.
    ReportExportPlan plan;
};

TEST_F(ReportExportWriteTest, WritesExactlyThePlanWithPrivateModes) {
    // The plan carries the file contents, so a source changed after planning must not reach the
    // export; further down a.png is still expected to hold PNG-A.
    writeFile(capture / "evidence" / "a.png", "changed after planning");
    const fs::path target = destinations / "Zelvor report";
    store().exportReport(plan, target);

    std::vector<std::string> written;
    for (const auto& item : fs::recursive_directory_iterator(target)) {
        const std::string relative = fs::relative(item.path(), target).string();
        if (item.is_directory()) {
            EXPECT_EQ(modeOf(item.path()), 0700u) << relative;
            continue;
        }
        written.push_back(relative);
        EXPECT_EQ(modeOf(item.path()), 0600u) << relative;
        // Looking the path up with at throws for a file the plan does not contain, so an
        // unexpected extra file fails the test here. The list comparison after the loop catches
        // missing ones.
        EXPECT_EQ(readFile(item.path()), plan.files.at(relative)) << relative;
    }
    // Directory iteration has no defined order, while the plan's inventory is sorted.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, pathsOf(plan));
    EXPECT_EQ(modeOf(target), 0700u);
    EXPECT_EQ(readFile(target / "evidence/a.png"), "PNG-A");
    // The parent must hold the finished export and no temporary leftovers.
    EXPECT_EQ(namesIn(destinations), (std::vector<std::string>{"Zelvor report"}));
}

TEST_F(ReportExportWriteTest, RefusesBadDestinationsBeforeCreatingAnything) {
    createDirectory(destinations / "exists");
    // A link whose target is missing still occupies its name. A check that follows links would
    // report the destination as free.
    fs::create_symlink(destinations / "absent", destinations / "dangling");
    writeFile(destinations / "file", "x");
    const std::string exists = "Choose a new export folder; the destination already exists.";
    struct Case {
        fs::path destination;
        std::string outcome;
    };
    // Endings such as new/, new/. and new/.. count as existing although new is absent, because the
    // last component has to be a new name. A parent that is a file gets its own sentence, and a
    // missing parent is a system error.
    const Case cases[] = {
        {destinations / "exists", exists},
        {destinations / "dangling", exists},
        {destinations / "file", exists},
        {destinations / "new" / ".", exists},
        {destinations / "new" / "..", exists},
        {destinations / "new/", exists},
        {destinations / "file" / "new", "The export parent must be an existing directory."},
        {destinations / "absent" / "new", "errno " + std::to_string(ENOENT)},
        {std::string("/tmp/a\0b", 8), "errno " + std::to_string(EINVAL)},
    };
    // Taken after the three obstacles are in place, so an equal listing after each attempt means
    // that nothing was added or removed.
    const std::vector<std::string> before = namesIn(destinations);
    for (const Case& c : cases) {
        EXPECT_EQ(outcomeOf([&] { store().exportReport(plan, c.destination); }), c.outcome) << c.destination;
        EXPECT_EQ(namesIn(destinations), before) << c.destination;
    }
    // Follows the dangling link to absent, which would exist if an export had created a folder
    // through it.
    EXPECT_FALSE(fs::exists(destinations / "dangling" / "."));
}

TEST_F(ReportExportWriteTest, AFailedWriteLeavesNoStagingFolder) {
    ReportExportPlan conflicting = plan;
    // The plan already has clip.mp4 as a file. Writing clip.mp4/inside needs a folder of that
    // name, so the export fails partway with ENOTDIR, and neither the destination nor a temporary
    // folder may remain.
    conflicting.files["clip.mp4/inside"] = "a file where a folder must be";
    EXPECT_EQ(errnoOf([&] { store().exportReport(conflicting, destinations / "new"); }), ENOTDIR);
    EXPECT_TRUE(namesIn(destinations).empty());

    // Paths are checked again when writing, not just when planning, so an entry put into the plan
    // afterwards cannot step out of the export folder.
    ReportExportPlan escaping = plan;
    escaping.files["../escaped"] = "x";
    EXPECT_EQ(sentenceOf([&] { store().exportReport(escaping, destinations / "new"); }),
              "An evidence path escapes the selected capture.");
    EXPECT_TRUE(namesIn(destinations).empty());
    // The empty listing covers the output folder; this looks one level higher.
    EXPECT_FALSE(fs::exists(folder.path() / "escaped"));
}

// A plan records the capture it was prepared from, and exportReport refuses it on a store opened
// for another folder. The other capture exists, so the refusal does not stem from a missing path.
TEST_F(ReportExportWriteTest, APlanBelongsToItsCapture) {
    const fs::path other = folder.path() / "other";
    createDirectory(other);
    EXPECT_EQ(sentenceOf([&] { ReportStore(other, fixedOptions()).exportReport(plan, destinations / "new"); }),
              "This export was prepared for a different capture.");
    EXPECT_TRUE(namesIn(destinations).empty());
}

// The destination itself may not be a link, but the folder that holds it may be reached through
// one, here with an extra dot segment in between.
TEST_F(ReportExportWriteTest, TheDestinationsParentMayBeReachedThroughALink) {
    fs::create_directory_symlink(destinations, folder.path() / "via");
    store().exportReport(plan, folder.path() / "via" / "." / "linked");
    EXPECT_EQ(namesIn(destinations), (std::vector<std::string>{"linked"}));
    // symlink_status does not follow links, so this confirms that a real folder was created.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(destinations / "linked")));
}

// Exporting never merges into or replaces an earlier export: the second call finds the folder made
// by the first and is refused, and the listing shows that it left nothing extra.
TEST_F(ReportExportWriteTest, TwoExportsToOneDestinationCannotBothSucceed) {
    store().exportReport(plan, destinations / "same");
    EXPECT_EQ(sentenceOf([&] { store().exportReport(plan, destinations / "same"); }),
              "Choose a new export folder; the destination already exists.");
    EXPECT_EQ(namesIn(destinations), (std::vector<std::string>{"same"}));
}

} // namespace
