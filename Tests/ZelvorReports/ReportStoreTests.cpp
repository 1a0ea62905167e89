#include "ReportTestSupport.hpp"

#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorReports/IcuRegex.hpp"

#include <cerrno>
#include <chrono>
#include <regex>
#include <sys/fsuid.h>
#include <sys/time.h>
#include <thread>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

class ReportStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture = folder.path() / "capture";
        createDirectory(capture);
    }

    ReportStore store() const { return ReportStore(capture, fixedOptions()); }

    static void report(const fs::path& path, std::string_view text) { writeFile(path, text); }

    // Writes reports whose creation dates strictly increase in the given
    // order: file times tick coarsely, so a file born in the same tick as the
    // one before it is written again.
    void reportsInOrder(const std::vector<std::string>& names) {
        std::chrono::system_clock::time_point previous{};
        for (const std::string& name : names) {
            do {
                fs::remove(capture / name);
                report(capture / name, name);
            } while (creationTime(capture / name) <= previous);
            previous = creationTime(capture / name);
        }
    }

    TemporaryFolder folder;
    fs::path capture;
};

// --- Opening and re-checking the capture

TEST_F(ReportStoreTest, OpeningRefusesALinkAndResolvesLinkedParents) {
    fs::create_directory_symlink(capture, folder.path() / "link");
    EXPECT_EQ(sentenceOf([&] { ReportStore(folder.path() / "link", fixedOptions()); }),
              "The capture must be a directory, not a symbolic link.");
    EXPECT_EQ(sentenceOf([&] { ReportStore(folder.path() / "link/", fixedOptions()); }),
              "The capture must be a directory, not a symbolic link.");
    writeFile(folder.path() / "file", "x");
    EXPECT_EQ(sentenceOf([&] { ReportStore(folder.path() / "file", fixedOptions()); }),
              "The capture must be a directory, not a symbolic link.");
    EXPECT_EQ(errnoOf([&] { ReportStore(folder.path() / "absent", fixedOptions()); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { ReportStore(std::string("/tmp/a\0b", 8), fixedOptions()); }), EINVAL);

    fs::create_directory_symlink(folder.path(), folder.path() / "parent-link");
    const ReportStore opened(folder.path() / "parent-link" / "." / "capture", fixedOptions());
    EXPECT_EQ(opened.captureURL(), fs::canonical(capture));
    EXPECT_TRUE(opened.list().empty());
}

TEST_F(ReportStoreTest, EveryOperationNoticesACaptureReplacedByALink) {
    report(capture / "report-local-1.md", "text");
    const ReportStore opened = store();
    fs::rename(capture, folder.path() / "moved");
    fs::create_directory_symlink(folder.path() / "moved", capture);

    const std::string changed = "The capture directory changed or became a symbolic link.";
    EXPECT_EQ(sentenceOf([&] { opened.list(); }), changed);
    EXPECT_EQ(sentenceOf([&] { opened.load("report-local-1.md"); }), changed);
    EXPECT_EQ(sentenceOf([&] { opened.save("report-local-1.md", "x"); }), changed);
    EXPECT_EQ(sentenceOf([&] { opened.selectedID(); }), changed);
    EXPECT_EQ(sentenceOf([&] { opened.createManual("x"); }), changed);
    EXPECT_EQ(sentenceOf([&] { opened.prepareExport("report-local-1.md"); }), changed);
    EXPECT_FALSE(fs::exists(folder.path() / "moved" / "working"));
}

TEST_F(ReportStoreTest, ARemovedCapturePassesThePlatformErrorThrough) {
    const ReportStore opened = store();
    fs::remove(capture);
    EXPECT_EQ(errnoOf([&] { opened.list(); }), ENOENT);
}

// --- Names, kinds and listing

TEST(ReportName, FollowsTheRuleInWords) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"report-local-1.md", true},
        {"a b.md", true},
        {"0_x.y-z.md", true},
        {"A.md", true},
        {".md", false},
        {".hidden.md", false},
        {"-x.md", false},
        {"notes.MD", false},
        {"x.md.txt", false},
        {"../x.md", false},
        {"a/b.md", false},
        {"a\\b.md", false},
        {"é.md", false},
        {"", false},
        // A "$" alone would accept these: the whole name must match.
        {"report-local-1.md\n", false},
        {"a.md\r\n", false},
        {std::string("a.md\0", 5), false},
    };
    TemporaryFolder folder;
    const ReportStore store(folder.path(), fixedOptions());
    for (const Case& c : cases) {
        const std::string sentence = outcomeOf([&] { store.load(c.name); });
        if (c.valid)
            EXPECT_NE(sentence, "Unsupported report filename.") << c.name;
        else
            EXPECT_EQ(sentence, "Unsupported report filename.") << c.name;
    }
}

TEST(ReportKind, FollowsTheNamePrefixAndCodesAsItsRawValue) {
    EXPECT_EQ(reportKindForName("report-cloud-x.md"), ReportKind::cloud);
    EXPECT_EQ(reportKindForName("report-localx.md"), ReportKind::local);
    EXPECT_EQ(reportKindForName("report-local-2.md"), ReportKind::local);
    EXPECT_EQ(reportKindForName("notes-1.md"), ReportKind::manual);
    EXPECT_EQ(reportKindForName("Report-cloud.md"), ReportKind::manual);
    EXPECT_EQ(title(ReportKind::local), "Local");
    EXPECT_EQ(title(ReportKind::cloud), "Cloud");
    EXPECT_EQ(title(ReportKind::manual), "Manual");
    EXPECT_EQ(Json(ReportKind::cloud).dump(), "\"cloud\"");
    EXPECT_EQ(Json("manual").get<ReportKind>(), ReportKind::manual);
    EXPECT_THROW(Json("Manual").get<ReportKind>(), JsonError);
}

TEST_F(ReportStoreTest, ListingKeepsOnlyValidRegularReports) {
    report(capture / "report-local-1.md", "1");
    report(capture / "notes.MD", "x");
    report(capture / ".hidden.md", "x");
    report(capture / "-x.md", "x");
    report(capture / "a b.md", "x");
    report(capture / "report-z.md\n", "x");
    createDirectory(capture / "dir.md");
    fs::create_symlink(capture / "report-local-1.md", capture / "link.md");
    fs::create_symlink(capture / "absent", capture / "dangling.md");

    std::vector<std::string> ids;
    for (const ReportEntry& entry : store().list()) ids.push_back(entry.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a b.md", "report-local-1.md"}));
}

// Runs the action on a thread of its own whose file access is that of an
// unprivileged user: setfsuid changes only the calling thread, and a root
// thread leaving uid 0 loses its power to override file permissions.
template <class F>
auto asUnprivilegedUser(F action) {
    decltype(action()) result{};
    std::exception_ptr error;
    std::thread([&] {
        ::setfsgid(65534);
        ::setfsuid(65534);
        try {
            result = action();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    return result;
}

TEST_F(ReportStoreTest, ListingDescribesAReportNobodyMayReadWithoutOpeningIt) {
    reportsInOrder({"report-local-1.md", "report-local-2.md"});
    fs::permissions(capture / "report-local-2.md", fs::perms::none);
    // The folders may be listed and searched by anyone; the report may be read by no one.
    for (const fs::path& item : {folder.path(), capture})
        fs::permissions(item, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const ReportStore opened = store();
    // The file really is unreadable on that thread.
    EXPECT_EQ(asUnprivilegedUser([&] { return errnoOf([&] { readRegularFileNoFollow(capture / "report-local-2.md"); }); }),
              EACCES);

    const std::vector<ReportEntry> entries = asUnprivilegedUser([&] { return opened.list(); });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "report-local-2.md");
    EXPECT_EQ(entries[0].createdAt, creationTime(capture / "report-local-2.md"));
    EXPECT_EQ(entries[1].id, "report-local-1.md");
}

TEST_F(ReportStoreTest, ListingIsNewestFirstWithKindsAndLabels) {
    reportsInOrder({"report-cloud-x.md", "notes-1.md", "report-localx.md"});
    const std::vector<ReportEntry> entries = store().list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "report-localx.md");
    EXPECT_EQ(entries[1].id, "notes-1.md");
    EXPECT_EQ(entries[2].id, "report-cloud-x.md");
    EXPECT_EQ(entries[0].kind, ReportKind::local);
    EXPECT_EQ(entries[1].kind, ReportKind::manual);
    EXPECT_EQ(entries[2].kind, ReportKind::cloud);
    EXPECT_GT(entries[0].createdAt, entries[1].createdAt);
    EXPECT_GT(entries[1].createdAt, entries[2].createdAt);
    const ReportDateFormat dates("en_US", "UTC");
    EXPECT_EQ(entries[2].label, "Cloud \u00B7 " + dates.format(entries[2].createdAt));
    EXPECT_EQ(entries[2].createdAt, creationTime(capture / "report-cloud-x.md"));
}

TEST(ReportEntryOrder, EqualDatesPutTheGreaterIdFirstAndTheDistantPastLast) {
    using namespace std::chrono;
    const system_clock::time_point noon = sys_days{2026y / 12 / 21} + 12h;
    std::vector<ReportEntry> entries = {
        {"a.md", "", ReportKind::manual, noon},
        {"old.md", "", ReportKind::manual, system_clock::time_point::min()},
        {"c.md", "", ReportKind::manual, noon},
        {"new.md", "", ReportKind::manual, noon + 1s},
        {"b.md", "", ReportKind::manual, noon},
    };
    sortNewestFirst(entries);
    std::vector<std::string> ids;
    for (const ReportEntry& entry : entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new.md", "c.md", "b.md", "a.md", "old.md"}));
}

TEST(ReportDateFormat, WritesTheMediumStylesOfTheGivenLocaleAndZone) {
    using namespace std::chrono;
    const system_clock::time_point date = sys_days{2026y / 12 / 21} + 19h + 48min + 7s;
    EXPECT_EQ(ReportDateFormat("en_US", "UTC").format(date), "Dec 21, 2026, 7:48:07\u202FPM");
    EXPECT_EQ(ReportDateFormat("de_DE", "Europe/Berlin").format(date), "21.12.2026, 20:48:07");
    EXPECT_EQ(ReportDateFormat("en_GB", "Asia/Tokyo").format(date), "22 Dec 2026, 04:48:07");
}

TEST_F(ReportStoreTest, TheLabelUsesTheStoresDateFormat) {
    report(capture / "report-cloud-1.md", "c");
    ReportStoreOptions options = fixedOptions();
    options.dates = ReportDateFormat("de_DE", "Europe/Berlin");
    const ReportEntry entry = ReportStore(capture, options).list().at(0);
    EXPECT_EQ(entry.label, "Cloud \u00B7 " + options.dates.format(entry.createdAt));
    EXPECT_TRUE(std::regex_match(entry.label, std::regex("Cloud \u00B7 \\d\\d\\.\\d\\d\\.\\d{4}, \\d\\d:\\d\\d:\\d\\d")))
        << entry.label;
}

// --- Loading, saving and working copies

TEST_F(ReportStoreTest, LoadRefusesBadNamesLinksAndDirectories) {
    writeFile(folder.path() / "outside.md", "outside");
    fs::create_symlink(folder.path() / "outside.md", capture / "link.md");
    createDirectory(capture / "dir.md");
    const ReportStore opened = store();
    EXPECT_EQ(sentenceOf([&] { opened.load("../x.md"); }), "Unsupported report filename.");
    EXPECT_EQ(sentenceOf([&] { opened.load("link.md"); }), kNotRegularOrLink);
    EXPECT_EQ(sentenceOf([&] { opened.load("dir.md"); }), kNotRegularOrLink);
    EXPECT_EQ(errnoOf([&] { opened.load("absent.md"); }), ENOENT);
}

TEST_F(ReportStoreTest, AStoreWithAReadLimitRefusesReportsCopiesAndSelectionsPastIt) {
    report(capture / "report.md", "# Ten bytes");
    ReportStoreOptions options = fixedOptions();
    options.maximumReadBytes = 11;
    const ReportStore limited(capture, options);
    EXPECT_EQ(limited.load("report.md").text, "# Ten bytes");
    store().save("report.md", "# Twelve bytes");
    // A report past the cap is never read, and its load says so in a sentence.
    try {
        limited.load("report.md");
        ADD_FAILURE() << "a report past the cap was read";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "This report is too large to open.");
    }
    store().select("report.md");
    options.maximumReadBytes = 5;
    EXPECT_EQ(errnoOf([&] { ReportStore(capture, options).selectedID(); }), EFBIG);
    EXPECT_EQ(store().load("report.md").text, "# Twelve bytes");
}

TEST_F(ReportStoreTest, SavingKeepsTheOriginalAndWritesAPrivateWorkingCopy) {
    report(capture / "report-local-1.md", "original");
    const ReportStore opened = store();
    ReportDocument document = opened.load("report-local-1.md");
    EXPECT_EQ(document.text, "original");
    EXPECT_FALSE(document.isEdited());

    opened.save("report-local-1.md", "edited");
    document = opened.load("report-local-1.md");
    EXPECT_EQ(document.text, "edited");
    EXPECT_EQ(document.originalText, "original");
    EXPECT_TRUE(document.isEdited());
    EXPECT_EQ(readFile(capture / "report-local-1.md"), "original");
    EXPECT_EQ(modeOf(capture / "working"), 0700u);
    EXPECT_EQ(modeOf(capture / "working" / "report-local-1.md"), 0600u);

    opened.save("report-local-1.md", "original");
    document = opened.load("report-local-1.md");
    EXPECT_FALSE(document.isEdited());
    EXPECT_TRUE(fs::exists(capture / "working" / "report-local-1.md"));
    EXPECT_EQ(namesIn(capture / "working"), (std::vector<std::string>{"report-local-1.md"}));
}

TEST_F(ReportStoreTest, SavingWithoutAReportWritesNothing) {
    EXPECT_EQ(errnoOf([&] { store().save("report-local-9.md", "text"); }), ENOENT);
    EXPECT_FALSE(fs::exists(capture / "working"));
}

TEST_F(ReportStoreTest, TextThatIsNotUtf8) {
    report(capture / "report-local-1.md", "\xC3\x28");
    report(capture / "report-local-2.md", "fine");
    writeFile(capture / "working" / "report-local-2.md", "\xED\xA0\x80"); // an encoded surrogate
    const ReportStore opened = store();
    EXPECT_EQ(errnoOf([&] { opened.load("report-local-1.md"); }), EILSEQ);
    EXPECT_EQ(sentenceOf([&] { opened.load("report-local-2.md"); }), "The saved working copy is not valid UTF-8.");
}

TEST_F(ReportStoreTest, AWorkingFolderThatIsALinkIsRefusedEverywhere) {
    report(capture / "report-local-1.md", "text");
    createDirectory(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", capture / "working");
    const ReportStore opened = store();
    const std::function<void()> operations[] = {
        [&] { opened.load("report-local-1.md"); },
        [&] { opened.save("report-local-1.md", "x"); },
        [&] { opened.select("report-local-1.md"); },
        [&] { opened.selectedID(); },
        [&] { opened.createManual("x"); },
    };
    for (const auto& operation : operations) EXPECT_EQ(sentenceOf(operation), kNotRegularOrLink);
    EXPECT_TRUE(namesIn(folder.path() / "elsewhere").empty());
}

TEST_F(ReportStoreTest, LinkedWorkingFilesAreRefusedAndNeverReplaced) {
    report(capture / "report-local-1.md", "text");
    writeFile(folder.path() / "target", "kept");
    createDirectory(capture / "working");
    fs::create_symlink(folder.path() / "target", capture / "working" / "report-local-1.md");
    fs::create_symlink(folder.path() / "target", capture / "working" / "selection.json");
    const ReportStore opened = store();
    EXPECT_EQ(sentenceOf([&] { opened.load("report-local-1.md"); }), kNotRegularOrLink);
    EXPECT_EQ(sentenceOf([&] { opened.save("report-local-1.md", "x"); }), kNotRegularOrLink);
    EXPECT_EQ(sentenceOf([&] { opened.selectedID(); }), kNotRegularOrLink);
    EXPECT_EQ(readFile(folder.path() / "target"), "kept");
    EXPECT_TRUE(fs::is_symlink(capture / "working" / "report-local-1.md"));
}

// --- Selection

TEST_F(ReportStoreTest, SelectionIsRecordedAndForgottenWhenTheReportGoes) {
    report(capture / "report-local-1.md", "one");
    const ReportStore opened = store();
    EXPECT_EQ(opened.selectedID(), std::nullopt); // no working folder yet
    EXPECT_EQ(opened.select("report-local-1.md").text, "one");
    EXPECT_EQ(opened.selectedID(), "report-local-1.md");
    EXPECT_EQ(readFile(capture / "working" / "selection.json"), R"({"id":"report-local-1.md"})");
    EXPECT_EQ(modeOf(capture / "working" / "selection.json"), 0600u);

    fs::remove(capture / "report-local-1.md");
    EXPECT_EQ(opened.selectedID(), std::nullopt);
}

TEST_F(ReportStoreTest, ABadSelectionRecordFails) {
    struct Case {
        const char* content;
        bool jsonError;
        const char* sentence;
    };
    const Case cases[] = {
        {R"({"id":"../x.md"})", false, "Unsupported report filename."},
        {R"({"id":"x.md\n"})", false, "Unsupported report filename."},
        {"not json", true, ""},
        {R"({"name":"x.md"})", true, ""},
        {R"({"id":7})", true, ""},
        {R"(["x.md"])", true, ""},
    };
    for (const Case& c : cases) {
        writeFile(capture / "working" / "selection.json", c.content);
        if (c.jsonError)
            EXPECT_THROW(store().selectedID(), JsonError) << c.content;
        else
            EXPECT_EQ(sentenceOf([&] { store().selectedID(); }), c.sentence) << c.content;
    }
    writeFile(capture / "working" / "selection.json", R"({"id":"gone.md","extra":1})");
    EXPECT_EQ(store().selectedID(), std::nullopt);
}

TEST_F(ReportStoreTest, SelectingFailsWhenTheSelectionCannotBeWritten) {
    report(capture / "report-local-1.md", "one");
    createDirectory(capture / "working");
    createDirectory(capture / "working" / "selection.json");
    EXPECT_EQ(sentenceOf([&] { store().select("report-local-1.md"); }), kNotRegularOrLink);
}

// --- Manual reports

TEST_F(ReportStoreTest, AManualReportIsCreatedSelectedAndLeavesNoTemporaryFile) {
    const ReportDocument document = store().createManual("# Mine\n");
    EXPECT_EQ(document.entry.kind, ReportKind::manual);
    EXPECT_FALSE(document.isEdited());
    EXPECT_EQ(document.text, "# Mine\n");
    EXPECT_TRUE(std::regex_match(document.entry.id,
                                 std::regex("report-manual-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}\\.md")))
        << document.entry.id;
    EXPECT_EQ(store().selectedID(), document.entry.id);
    EXPECT_EQ(readFile(capture / document.entry.id), "# Mine\n");
    EXPECT_EQ(modeOf(capture / document.entry.id), 0600u);
    EXPECT_EQ(namesIn(capture), (std::vector<std::string>{document.entry.id, "working"}));
    EXPECT_EQ(store().list().at(0).id, document.entry.id);
}

TEST_F(ReportStoreTest, AManualReportNeverOverwritesAnExistingFile) {
    const Uuid same = uuidOfByte(0xab);
    const std::string taken = "report-manual-" + same.lowercaseString() + ".md";
    report(capture / taken, "someone else's");
    const ReportStore opened(capture, fixedOptions({same, uuidOfByte(0xcd)}));
    EXPECT_EQ(errnoOf([&] { opened.createManual("mine"); }), EEXIST);
    EXPECT_EQ(readFile(capture / taken), "someone else's");
    EXPECT_EQ(namesIn(capture), (std::vector<std::string>{taken, "working"}));
}

TEST_F(ReportStoreTest, AManualReportThatCannotBeSelectedIsRemoved) {
    createDirectory(capture / "working");
    createDirectory(capture / "working" / "selection.json");
    EXPECT_EQ(sentenceOf([&] { store().createManual("mine"); }), kNotRegularOrLink);
    EXPECT_EQ(namesIn(capture), (std::vector<std::string>{"working"}));
}

} // namespace
