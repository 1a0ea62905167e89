// Folders packed into zip archives and read back with libzip.

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/ZipArchive.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/ZipInspection.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    // Passed to packFolder, which asks it for the method of an entry by relative path. The ending
    // alone decides, so "clip.mp4" is stored and "report.md" deflated.
    static ZipArchive::Method storeMovies(std::string_view relativePath) {
        return relativePath.ends_with(".mp4") ? ZipArchive::Method::store : ZipArchive::Method::deflate;
    }

    // Turns the outcome of packing into one number to compare: the error's code, or 0 when nothing
    // was thrown. Exceptions of other types pass through and fail the test.
    long errnoOfPacking() {
        try {
            ZipArchive::packFolder(tree.root() / "Pack", archive(), storeMovies);
        } catch (const PlatformError& error) {
            return error.info().code;
        }
        return 0;
    }

    // Beside Pack and not inside it, so the archive is never part of the folder being packed.
    fs::path archive() const { return tree.root() / "out.zip"; }

    test::TemporaryTree tree;
};

TEST_F(ZipArchiveTest, TheFolderIsTheOneTopEntryWithEveryFileReadBackExactly) {
    tree.write("Pack/report.md", "# Report\n");
    // 5000 equal bytes would shrink greatly under deflate, so the stored flag below reflects the
    // callback's choice and not a lack of gain.
    tree.write("Pack/clip.mp4", std::string(5000, 'v'));
    // The names hold blanks, '#', '%', a leading dash and UTF-8 bytes, which quoting, percent
    // decoding or option parsing could alter.
    tree.write("Pack/evidence/shot one #1 50%.png", "PNG");
    tree.write("Pack/evidence/\xC3\xA9t\xC3\xA9.png", "UNICODE");
    tree.write("Pack/evidence/-leading dash.png", "DASH");
    ::chmod((tree.root() / "Pack" / "report.md").c_str(), 0644);

    ZipArchive::packFolder(tree.root() / "Pack", archive(), storeMovies);

    const auto entries = test::readZip(archive());
    // A folder comes before its contents, and siblings are ordered by byte: '-' (0x2D), then 's'
    // (0x73), then the UTF-8 name starting with 0xC3.
    EXPECT_EQ(test::namesOf(entries),
              (std::vector<std::string>{"Pack/", "Pack/clip.mp4", "Pack/evidence/", "Pack/evidence/-leading dash.png",
                                        "Pack/evidence/shot one #1 50%.png", "Pack/evidence/\xC3\xA9t\xC3\xA9.png",
                                        "Pack/report.md"}));
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const bool folder = entry.name.ends_with('/');
        // report.md was set to 0644 on disk but is expected as 0600, so the recorded mode is fixed
        // and not copied from the file.
        EXPECT_EQ(entry.unixMode, folder ? (S_IFDIR | 0700u) : (S_IFREG | 0600u));
        if (folder) continue;
        EXPECT_EQ(entry.stored, entry.name.ends_with(".mp4"));
        EXPECT_EQ(entry.deflated, !entry.name.ends_with(".mp4"));
    }
    // The indexes follow the order of names checked above.
    EXPECT_EQ(entries[1].content, std::string(5000, 'v'));
    EXPECT_EQ(entries[4].content, "PNG");
    EXPECT_EQ(entries[5].content, "UNICODE");
    EXPECT_EQ(entries[6].content, "# Report\n");
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(statNoFollow(archive()).st_mode & 07777, 0600u);
}

TEST_F(ZipArchiveTest, AnEmptyFolderIsItsOwnEntryAlone) {
    tree.directory("Pack");
    ZipArchive::packFolder(tree.root() / "Pack", archive(), storeMovies);
    EXPECT_EQ(test::namesOf(test::readZip(archive())), std::vector<std::string>{"Pack/"});
}

struct UnpackableItem {
    const char* name;
    std::function<void(const test::TemporaryTree&)> make;
};

// Lets GoogleTest print the case by name instead of dumping the object's bytes.
void PrintTo(const UnpackableItem& item, std::ostream* out) { *out << item.name; }

class ZipArchiveRefusal : public ZipArchiveTest, public ::testing::WithParamInterface<UnpackableItem> {};

TEST_P(ZipArchiveRefusal, FailsThePackingAndLeavesNoArchive) {
    tree.write("Pack/report.md", "text");
    // The target of the first two links. A packer that followed them would put this text in the
    // archive.
    tree.write("outside/secret.txt", "SECRET");
    GetParam().make(tree);
    EXPECT_EQ(errnoOfPacking(), EINVAL);
    EXPECT_EQ(itemTypeNoFollow(archive()), ItemType::missing);
    // Only Pack and outside may remain in the root. A partial archive under any other name would
    // make the count 3.
    EXPECT_EQ(directoryNames(openNoFollow(tree.root(), O_RDONLY | O_DIRECTORY).get()).size(), 2u) << "a temporary file was left";
}

// Opening a FIFO for reading normally blocks until a writer appears, so the last case would hang
// if the packer opened it like a plain file.
INSTANTIATE_TEST_SUITE_P(
    ItemsThatAreNeitherFoldersNorFiles, ZipArchiveRefusal,
    ::testing::Values(
        UnpackableItem{"ALinkToAFileOutside", [](const test::TemporaryTree& t) { t.link("Pack/secret.txt", t.root() / "outside/secret.txt"); }},
        UnpackableItem{"ALinkToAFolderOutside", [](const test::TemporaryTree& t) { t.link("Pack/evidence", t.root() / "outside"); }},
        UnpackableItem{"ADanglingLink", [](const test::TemporaryTree& t) { t.link("Pack/gone.png", t.root() / "nowhere"); }},
        UnpackableItem{"AFifoThatWouldBlockAReader",
                       [](const test::TemporaryTree& t) { ::mkfifo((t.root() / "Pack" / "pipe.png").c_str(), 0600); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipArchiveTest, AnExistingArchiveIsNeverReplaced) {
    tree.write("Pack/report.md", "text");
    tree.write("out.zip", "KEEP");
    // The old content is read back as well, since the error alone would not show that the file was
    // left untouched.
    EXPECT_EQ(errnoOfPacking(), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(archive()), "KEEP");
}

TEST_F(ZipArchiveTest, AFolderThatIsALinkIsNotPacked) {
    tree.write("real/report.md", "text");
    tree.link("Pack", tree.root() / "real");
    // The folder itself may not be a link either, but the code differs: ENOTDIR here, EINVAL for a
    // link found inside the folder.
    EXPECT_EQ(errnoOfPacking(), ENOTDIR);
    EXPECT_EQ(itemTypeNoFollow(archive()), ItemType::missing);
}

} // namespace
