#include "ZelvorApp/CaptureRootFixture.hpp"
#include "Support/PermissionOverrides.hpp"

#include <map>


namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;
using InventoryScanTest = CaptureRootFixture;

std::vector<std::string> ids(const CaptureInventory::Snapshot& snapshot) {
    std::vector<std::string> out;
    for (const SavedCapture& capture : snapshot.captures) out.push_back(capture.id());
    return out;
}

TEST_F(InventoryScanTest, AMissingRootGivesNoClipsButStillTakesARevision) {
    fs::remove(root());
    const auto first = scan();
    EXPECT_TRUE(first.captures.empty());
    EXPECT_FALSE(first.rootUnreadable) << "a root not made yet holds no clips";
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(scan().revision, 2);
}

// The scans run on the test's thread (the manual queue), which reads as a user here.
TEST_F(InventoryScanTest, AClipFolderThatCannotBeEnteredIsListedUnderASentence) {
    makeClip("open");
    const fs::path locked = makeClip("locked");
    writeNote(locked, "a note nobody may read");
    fs::permissions(locked, fs::perms::none);
    Snapshot snapshot;
    {
        test::WithoutPermissionOverrides asAUser;
        snapshot = scan();
    }
    fs::permissions(locked, fs::perms::owner_all);
    std::map<std::string, std::string> names;
    for (const SavedCapture& capture : snapshot.captures) names[capture.id()] = capture.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"locked", CaptureInventory::unreadableClipName}, {"open", ""}}));
    EXPECT_FALSE(snapshot.rootUnreadable);
}

TEST_F(InventoryScanTest, ARootThatCannotBeListedIsSaidToBeUnreadable) {
    makeClip("hidden by the root");
    fs::permissions(root(), fs::perms::none);
    Snapshot snapshot;
    {
        test::WithoutPermissionOverrides asAUser;
        snapshot = scan();
    }
    fs::permissions(root(), fs::perms::owner_all);
    EXPECT_TRUE(snapshot.captures.empty());
    EXPECT_TRUE(snapshot.rootUnreadable);
}

TEST_F(InventoryScanTest, OnlyVisibleEntriesHoldingAClipAreListed) {
    makeClip("visible");
    makeClip(".hidden");
    makeClip(".0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90.partial");
    fs::create_directory(root_ / "no-clip");
    writeFile(root_ / "no-clip" / "intent.txt", "a note");
    writeFile(root_ / "a-file", "not a directory");
    EXPECT_EQ(ids(scan()), std::vector<std::string>{"visible"});
}

TEST_F(InventoryScanTest, ABareClipHasNoNameNoReportAndNoDraft) {
    const fs::path directory = makeClip("bare");
    const auto snapshot = scan();
    ASSERT_EQ(snapshot.captures.size(), 1u);
    const SavedCapture& capture = snapshot.captures[0];
    EXPECT_EQ(capture.directory, directory);
    EXPECT_EQ(capture.name, "");
    EXPECT_FALSE(capture.hasReport);
    EXPECT_FALSE(capture.reviewDraftModifiedAt);
    EXPECT_EQ(capture.date, creationTime(directory));
}

// A clip made after `previous` on the file system's own clock, which may be
// coarser than the time it takes to make one: remade until its date differs.
fs::path makeClipAfter(CaptureRootFixture& fixture, std::string_view name, SavedCapture::Date previous) {
    for (;;) {
        const fs::path directory = fixture.makeClip(name);
        if (creationTime(directory) > previous) return directory;
        fs::remove_all(directory);
    }
}

TEST_F(InventoryScanTest, ClipsComeNewestFirstByTheirCreationNotTheirLastChange) {
    const fs::path oldest = makeClip("oldest");
    const fs::path middle = makeClipAfter(*this, "middle", creationTime(oldest));
    makeClipAfter(*this, "newest", creationTime(middle));
    // A later change inside the oldest clip does not make it newer.
    writeNote(oldest, "written last");
    EXPECT_EQ(ids(scan()), (std::vector<std::string>{"newest", "middle", "oldest"}));
}

TEST(InventorySortTest, ClipsOfEqualDatesKeepTheirListingOrderAndUnknownDatesComeLast) {
    const SavedCapture::Date day(std::chrono::hours(24 * 20'000));
    std::vector<SavedCapture> captures{
        {"/c/unknown", CaptureInventory::unknownDate, "", false, std::nullopt},
        {"/c/first", day, "", false, std::nullopt},
        {"/c/newer", day + std::chrono::seconds(1), "", false, std::nullopt},
        {"/c/second", day, "", false, std::nullopt},
    };
    CaptureInventory::sortNewestFirst(captures);
    std::vector<std::string> order;
    for (const SavedCapture& capture : captures) order.push_back(capture.id());
    EXPECT_EQ(order, (std::vector<std::string>{"newer", "first", "second", "unknown"}));
}

TEST_F(InventoryScanTest, TheNewestReportNamesTheClipAndMarksItAsReported) {
    const fs::path directory = makeClip("reported");
    writeNote(directory, "the note");
    writeReport(directory, "report-a.md", "# Older report\n");
    writeReport(directory, "report-b.md", "# Newer report\n");
    const auto capture = clipNamed(scan(), "reported");
    ASSERT_TRUE(capture);
    EXPECT_TRUE(capture->hasReport);
    EXPECT_EQ(capture->name, "Newer report");
}

TEST_F(InventoryScanTest, AReportWrittenWithCrLfLineEndsIsNamedByItsTitleLineAlone) {
    const fs::path directory = makeClip("crlf");
    writeReport(directory, "report.md", "# Menu froze\r\n\r\nSteps to reproduce\r\n1. Open the menu\r\n");
    EXPECT_EQ(clipNamed(scan(), "crlf")->name, "Menu froze");
}

TEST_F(InventoryScanTest, TheRememberedSelectionAndItsEditedTextNameTheClip) {
    const fs::path directory = makeClip("selected");
    writeReport(directory, "report-a.md", "# Older report\n");
    writeReport(directory, "report-b.md", "# Newer report\n");
    selectReport(directory, "report-a.md");
    writeWorkingCopy(directory, "report-a.md", "# Edited title\n");
    EXPECT_EQ(clipNamed(scan(), "selected")->name, "Edited title");
}

TEST_F(InventoryScanTest, ADamagedSelectionFallsBackToTheNewestReport) {
    const fs::path directory = makeClip("damaged-selection");
    writeReport(directory, "report-a.md", "# Newest\n");
    fs::create_directories(directory / "working");
    writeFile(directory / "working" / "selection.json", "{not json");
    EXPECT_EQ(clipNamed(scan(), "damaged-selection")->name, "Newest");
}

TEST_F(InventoryScanTest, AReportThatIsNotUtf8IsListedButTheNoteNamesTheClip) {
    const fs::path directory = makeClip("latin1");
    writeNote(directory, "from the note");
    writeReport(directory, "report.md", "# Caf\xE9\n");
    const auto capture = clipNamed(scan(), "latin1");
    EXPECT_TRUE(capture->hasReport);
    EXPECT_EQ(capture->name, "from the note");
}

TEST_F(InventoryScanTest, ANoteThatIsNotUtf8GivesNoName) {
    const fs::path directory = makeClip("bad-note");
    writeNote(directory, "caf\xE9");
    EXPECT_EQ(clipNamed(scan(), "bad-note")->name, "");
}

struct DraftCase {
    const char* name;
    const char* json;
    bool dated;

    friend void PrintTo(const DraftCase& c, std::ostream* out) { *out << c.name; }
};

class DraftDates : public CaptureRootFixture, public ::testing::WithParamInterface<DraftCase> {};

TEST_P(DraftDates, ADraftThatDecodesGivesItsFileModificationDate) {
    const fs::path directory = makeClip("drafted");
    writeFile(directory / "review-draft.json", GetParam().json);
    setModified(directory / "review-draft.json", std::chrono::seconds(1'800'000'000));
    const auto capture = clipNamed(scan(), "drafted");
    ASSERT_TRUE(capture);
    const std::optional<SavedCapture::Date> expected =
        GetParam().dated ? std::optional(SavedCapture::Date(std::chrono::seconds(1'800'000'000))) : std::nullopt;
    EXPECT_EQ(capture->reviewDraftModifiedAt, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, DraftDates,
    ::testing::Values(DraftCase{"AWholeDraft", R"({"context":"menu froze","start":1,"end":20})", true},
                      DraftCase{"ADraftWithExtraKeys", R"({"context":"","start":0,"end":3,"v":1})", true},
                      DraftCase{"NotJson", "{context:", false},
                      DraftCase{"WithoutAnEnd", R"({"context":"x","start":0})", false},
                      DraftCase{"WithoutAContext", R"({"start":0,"end":3})", false},
                      DraftCase{"ATextForATime", R"({"context":"x","start":"0","end":3})", false},
                      DraftCase{"AnArray", "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zelvor::testing
