/*
 * Checks the file system helpers against real files in a temporary folder that each test gets for
 * itself. The fixture makes the folder with the helpers under test and removes it afterwards.
 * Failures are compared by errno value, which errnoOf takes from the thrown PlatformError, and
 * results are checked by reading types, modes and contents back from disk.
 */
#include "ZelvorPlatform/FileSystem.hpp"
#include "ZelvorPlatform/PlatformError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelvor-fs-" + uniqueToken());
        createDirectory(root);
    }
    void TearDown() override { removeTree(root); }

    // Runs the action and gives the code of the PlatformError it throws, or 0 when it returns
    // normally. Other exceptions pass through and fail the test.
    static int errnoOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const PlatformError& e) {
            return static_cast<int>(e.info().code);
        }
        return 0;
    }

    // Uses lstat, so a link reports its own mode; the mask drops the file type and keeps the
    // permission, set-id and sticky bits.
    static mode_t modeOf(const fs::path& p) {
        struct ::stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    fs::path root;
};

TEST_F(FileSystemTest, ItemTypesAreReadWithoutFollowingLinks) {
    writeFileAtomically(root / "file", "x");
    fs::create_directory_symlink(root, root / "link");
    EXPECT_EQ(itemTypeNoFollow(root / "file"), ItemType::regular);
    EXPECT_EQ(itemTypeNoFollow(root), ItemType::directory);
    EXPECT_EQ(itemTypeNoFollow(root / "link"), ItemType::symbolicLink);
    EXPECT_EQ(itemTypeNoFollow(root / "absent"), ItemType::missing);
    // A path below a regular file fails with ENOTDIR rather than ENOENT, and still counts as
    // missing.
    EXPECT_EQ(itemTypeNoFollow(root / "file" / "below"), ItemType::missing);
}

TEST_F(FileSystemTest, OpeningALinkOrAPathWithNulFails) {
    writeFileAtomically(root / "file", "x");
    fs::create_symlink(root / "file", root / "link");
    EXPECT_EQ(errnoOf([&] { openNoFollow(root / "link", O_RDONLY); }), ELOOP);
    // The explicit length 3 keeps the NUL and the "b"; a plain literal would end at "a" and test
    // an ordinary path.
    EXPECT_EQ(errnoOf([&] { openNoFollow(std::string("a\0b", 3), O_RDONLY); }), EINVAL);
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root); }), EINVAL);
}

TEST_F(FileSystemTest, AtomicWritesReplaceWithTheFinalModeAndLeaveNoTemporary) {
    writeFileAtomically(root / "a.json", "one", 0600);
    writeFileAtomically(root / "a.json", "two", 0644);
    EXPECT_EQ(readRegularFileNoFollow(root / "a.json"), "two");
    EXPECT_EQ(modeOf(root / "a.json"), 0644u);
    // One entry in the folder means neither write left a temporary file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FileSystemTest, NoOverwriteWritesAndMovesNeverReplace) {
    writeFileNoOverwrite(root / "r.md", "first");
    EXPECT_EQ(errnoOf([&] { writeFileNoOverwrite(root / "r.md", "second"); }), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(root / "r.md"), "first");
    // The refused write must clean up as well, so the first file is still alone here.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

    createDirectory(root / "staging");
    createDirectory(root / "final");
    EXPECT_EQ(errnoOf([&] { moveNoReplace(root / "staging", root / "final"); }), EEXIST);
    moveNoReplace(root / "staging", root / "moved");
    EXPECT_EQ(itemTypeNoFollow(root / "moved"), ItemType::directory);
    EXPECT_EQ(modeOf(root / "moved"), 0700u);
}

TEST_F(FileSystemTest, ReadsHonourTheirCap) {
    writeFileAtomically(root / "big", std::string(100, 'x'));
    EXPECT_EQ(readRegularFileNoFollow(root / "big", 100).size(), 100u);
    // The cap is inclusive: 100 bytes pass a cap of 100, while a cap of 99 gives an error instead
    // of shortened text.
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root / "big", 99); }), EFBIG);
}

TEST_F(FileSystemTest, RemovingATreeLeavesALinkedTargetAlone) {
    const fs::path outside = root / "outside";
    createDirectory(outside);
    writeFileAtomically(outside / "keep", "k");
    createDirectory(root / "tree");
    // The link inside the tree points at a folder outside it, so a removal that followed links
    // would delete "keep".
    fs::create_directory_symlink(outside, root / "tree" / "link");
    removeTree(root / "tree");
    EXPECT_EQ(itemTypeNoFollow(root / "tree"), ItemType::missing);
    EXPECT_EQ(readRegularFileNoFollow(outside / "keep"), "k");
}

} // namespace
