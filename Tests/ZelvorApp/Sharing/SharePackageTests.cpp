// Share packages built from a real capture directory and read back with libzip.

#include "ZelvorApp/Sharing/SharePackage.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "ZelvorReports/ReportPresentation.hpp"
#include "ZelvorReports/ReportStore.hpp"
#include "Support/ZipInspection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kReport = "report-local-1.md";
// The link writes the space as %20 while the file on disk is named "shot one.png". Packaging has
// to decode the link to find the evidence.
constexpr const char* kMarkdown = "# Login fails\n\nSee ![the dialog](evidence/shot%20one.png).\n";

// Each test works on a real capture folder with a movie, one evidence image and one report. The
// share root is not created here, so tests can start with it missing, too open, or replaced by a
// link.
class SharePackageTest : public ::testing::Test {
protected:
    SharePackageTest() {
        capture.directory = tree.directory("Captures/2f6b0c1e-0000-4000-8000-000000000001");
        // Twenty thousand equal bytes would shrink to almost nothing when deflated, so a movie
        // that is stored was stored on purpose and not because compressing it gained nothing.
        tree.write("Captures/2f6b0c1e-0000-4000-8000-000000000001/clip.mp4", std::string(20000, 'm'));
        tree.write("Captures/2f6b0c1e-0000-4000-8000-000000000001/evidence/shot one.png", "PNG-BYTES");
        tree.write("Captures/2f6b0c1e-0000-4000-8000-000000000001/" + std::string(kReport), kMarkdown);
    }

    ReportExportPlan plan() const { return ReportStore(capture.directory).prepareExport(kReport); }
    fs::path shareRoot() const { return tree.root() / "cache" / "Zelvornic"; }
    std::vector<std::string> shareRootNames() const {
        // A root that was never created counts as empty. The check does not follow links, so a
        // link at this path is not mistaken for a missing folder.
        if (itemTypeNoFollow(shareRoot()) == ItemType::missing) return {};
        // The temporary descriptor stays open until the end of this statement, long enough for the
        // names to be read.
        auto names = directoryNames(openNoFollow(shareRoot(), O_RDONLY | O_DIRECTORY).get());
        // A directory lists its names in no fixed order, so they are sorted before being compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so a stray special bit fails the comparison as well.
    static mode_t modeOf(const fs::path& path) { return statNoFollow(path).st_mode & 07777; }

    test::TemporaryTree tree;
    SavedCapture capture;
};

TEST_F(SharePackageTest, TheArchiveHoldsTheReportFolderWithItsPageTheClipStoredAndTheRestDeflated) {
    const fs::path archive = SharePackage::makePackage(capture, plan(), shareRoot());

    const auto entries = test::readZip(archive);
    // The order matters too: the content checks further down pick entries by position, for example
    // 1 for the movie and 3 for the image.
    EXPECT_EQ(test::namesOf(entries),
              (std::vector<std::string>{"Zelvornic report/", "Zelvornic report/clip.mp4", "Zelvornic report/evidence/",
                                        "Zelvornic report/evidence/shot one.png", "Zelvornic report/index.html",
                                        "Zelvornic report/report.md"}));
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.name.ends_with('/')) {
            // The archive carries Unix modes with the file type, so unpacking with a tool that
            // honours them gives folders and files that only their owner can open.
            EXPECT_EQ(entry.unixMode, S_IFDIR | 0700u);
            continue;
        }
        EXPECT_EQ(entry.unixMode, S_IFREG | 0600u);
        EXPECT_EQ(entry.stored, entry.name == "Zelvornic report/clip.mp4");
        EXPECT_EQ(entry.deflated, entry.name != "Zelvornic report/clip.mp4");
    }
    EXPECT_EQ(entries[1].content, std::string(20000, 'm'));
    EXPECT_EQ(entries[3].content, "PNG-BYTES");
    // The page is rendered from the same Markdown that is packed as report.md, so both show one
    // text.
    EXPECT_EQ(entries[4].content, ReportPresentation::html(kMarkdown, "Zelvor report"));
    EXPECT_EQ(entries[5].content, kMarkdown);
}

TEST_F(SharePackageTest, TheShareFolderIsPrivateAndNamedByAFreshId) {
    ::mkdir((tree.root() / "cache").c_str(), 0755);
    ::mkdir(shareRoot().c_str(), 0755);
    // The root already exists here with mode 0755. Packaging twice shows that each package gets
    // its own folder and that the existing root is tightened.
    const fs::path first = SharePackage::makePackage(capture, plan(), shareRoot());
    const fs::path second = SharePackage::makePackage(capture, plan(), shareRoot());

    EXPECT_NE(first.parent_path(), second.parent_path());
    // This is the form of a random version 4 UUID in capitals: the third group starts with 4 and
    // the fourth with 8, 9, A or B.
    const std::regex folderName("Zelvornic-share-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (const fs::path& archive : {first, second}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(archive.parent_path().parent_path(), shareRoot());
        EXPECT_TRUE(std::regex_match(archive.parent_path().filename().string(), folderName));
        EXPECT_EQ(archive.filename(), "Zelvornic report.zip");
        EXPECT_EQ(modeOf(archive.parent_path()), 0700u);
        EXPECT_EQ(modeOf(archive), 0600u);
        // The unpacked report folder stays beside the archive, so its files need the same private
        // mode.
        EXPECT_EQ(modeOf(archive.parent_path() / "Zelvornic report" / "index.html"), 0600u);
    }
    EXPECT_EQ(modeOf(shareRoot()), 0700u) << "a root left open by an earlier run is made private";
}

TEST_F(SharePackageTest, AMissingCacheFolderIsMadePrivateWithItsParents) {
    SharePackage::makePackage(capture, plan(), shareRoot());
    // The parent did not exist either, and it is created as private as the root itself.
    EXPECT_EQ(modeOf(tree.root() / "cache"), 0700u);
    EXPECT_EQ(modeOf(shareRoot()), 0700u);
}

TEST_F(SharePackageTest, AFailedPackagingLeavesNoShareFolder) {
    ReportExportPlan foreign = plan();
    // The plan now names a different capture folder from the one passed in, and this mismatch is
    // what makes the packaging fail.
    foreign.capturePath = (tree.root() / "elsewhere").string();
    EXPECT_ANY_THROW(SharePackage::makePackage(capture, foreign, shareRoot()));
    // A root that was never made and one that is empty both pass: what matters is that no
    // half-filled share folder stays behind.
    EXPECT_EQ(shareRootNames(), std::vector<std::string>{});
}

TEST_F(SharePackageTest, AShareRootThatIsALinkIsRefusedAndItsTargetStaysEmpty) {
    const fs::path target = tree.directory("elsewhere");
    tree.link("cache/Zelvornic", target);
    // Following the link would put the user's report in a folder that someone else chose, so the
    // root is refused before anything is written.
    EXPECT_THROW(SharePackage::makePackage(capture, plan(), shareRoot()), PlatformError);
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(SharePackageTest, ClearingTheShareRootRemovesOnlyShareFolders) {
    const fs::path archive = SharePackage::makePackage(capture, plan(), shareRoot());
    tree.write("cache/Zelvornic/thumbnails/a.png", "KEEP");
    const fs::path kept = tree.write("kept/clip.mp4", "KEEP");
    // The link's name has the share folder prefix, so it is removed like the others. The removal
    // must take the link itself and not descend into the folder it points to.
    tree.link("cache/Zelvornic/Zelvornic-share-linked", kept.parent_path());

    SharePackage::removeShareFolders(shareRoot());

    // The thumbnails folder lacks the prefix and survives, because the share root is shared with
    // other cached data.
    EXPECT_EQ(shareRootNames(), std::vector<std::string>{"thumbnails"});
    EXPECT_EQ(readRegularFileNoFollow(kept), "KEEP") << "a link's target is left alone";
    // Clearing may run before anything was ever shared, so a missing root is not an error.
    EXPECT_NO_THROW(SharePackage::removeShareFolders(tree.root() / "no-such-root"));
}

} // namespace
