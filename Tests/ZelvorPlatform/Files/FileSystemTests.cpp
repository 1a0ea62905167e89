#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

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

    static int errnoOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const PlatformError& e) {
            return static_cast<int>(e.info().code);
        }
        return 0;
    }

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
    EXPECT_EQ(itemTypeNoFollow(root / "file" / "below"), ItemType::missing);
}

TEST_F(FileSystemTest, OpeningALinkOrAPathWithNulFails) {
    writeFileAtomically(root / "file", "x");
    fs::create_symlink(root / "file", root / "link");
    EXPECT_EQ(errnoOf([&] { openNoFollow(root / "link", O_RDONLY); }), ELOOP);
    EXPECT_EQ(errnoOf([&] { openNoFollow(std::string("a\0b", 3), O_RDONLY); }), EINVAL);
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root); }), EINVAL);
}

TEST_F(FileSystemTest, AtomicWritesReplaceWithTheFinalModeAndLeaveNoTemporary) {
    writeFileAtomically(root / "a.json", "one", 0600);
    writeFileAtomically(root / "a.json", "two", 0644);
    EXPECT_EQ(readRegularFileNoFollow(root / "a.json"), "two");
    EXPECT_EQ(modeOf(root / "a.json"), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FileSystemTest, NoOverwriteWritesAndMovesNeverReplace) {
    writeFileNoOverwrite(root / "r.md", "first");
    EXPECT_EQ(errnoOf([&] { writeFileNoOverwrite(root / "r.md", "second"); }), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(root / "r.md"), "first");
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
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root / "big", 99); }), EFBIG);
}

TEST_F(FileSystemTest, RemovingATreeLeavesALinkedTargetAlone) {
    const fs::path outside = root / "outside";
    createDirectory(outside);
    writeFileAtomically(outside / "keep", "k");
    createDirectory(root / "tree");
    fs::create_directory_symlink(outside, root / "tree" / "link");
    removeTree(root / "tree");
    EXPECT_EQ(itemTypeNoFollow(root / "tree"), ItemType::missing);
    EXPECT_EQ(readRegularFileNoFollow(outside / "keep"), "k");
}

TEST_F(FileSystemTest, DescriptorRelativeWritesStayInTheirFolder) {
    createDirectory(root / "dir");
    UniqueFd dir = openNoFollow(root / "dir", O_RDONLY | O_DIRECTORY);
    const mode_t previous = ::umask(0077);
    createDirectoryAt(dir.get(), "sub", 0750);
    writeFileAtomicallyAt(dir.get(), "a", "one", 0640);
    ::umask(previous);
    EXPECT_EQ(modeOf(root / "dir" / "sub"), 0750u);
    EXPECT_EQ(modeOf(root / "dir" / "a"), 0640u);
    writeFileAtomicallyAt(dir.get(), "a", "two");
    EXPECT_EQ(readRegularFileNoFollow(root / "dir" / "a"), "two");
    EXPECT_EQ(errnoOf([&] { createDirectoryAt(dir.get(), "sub"); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { writeFileNoOverwriteAt(dir.get(), "a", "three"); }), EEXIST);

    // Moving the folder away does not redirect writes through its descriptor.
    moveNoReplace(root / "dir", root / "moved");
    writeFileNoOverwriteAt(dir.get(), "b", "b");
    EXPECT_EQ(readRegularFileNoFollow(root / "moved" / "b"), "b");
    std::vector<std::string> names = directoryNames(dir.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
}

TEST_F(FileSystemTest, HardLinksAndMovesNeverReplace) {
    UniqueFd dir = openNoFollow(root, O_RDONLY | O_DIRECTORY);
    writeFileAtomically(root / "temp", "new");
    writeFileAtomically(root / "taken", "old");
    EXPECT_EQ(errnoOf([&] { linkNoReplaceAt(dir.get(), "temp", dir.get(), "taken"); }), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(root / "taken"), "old");
    linkNoReplaceAt(dir.get(), "temp", dir.get(), "linked");
    removeFileAt(dir.get(), "temp");
    removeFileAt(dir.get(), "absent");
    EXPECT_EQ(readRegularFileNoFollow(root / "linked"), "new");
    EXPECT_EQ(itemTypeNoFollowAt(dir.get(), "temp"), ItemType::missing);
    EXPECT_EQ(errnoOf([&] { moveNoReplaceAt(dir.get(), "linked", dir.get(), "taken"); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { statNoFollowAt(dir.get(), "absent"); }), ENOENT);
    fs::create_symlink(root / "taken", root / "link");
    EXPECT_TRUE(S_ISLNK(statNoFollow(root / "link").st_mode));
}

TEST_F(FileSystemTest, CreationTimeOfADescriptorIsThatOfItsFile) {
    writeFileAtomically(root / "file", "x");
    UniqueFd fd = openNoFollow(root / "file", O_RDONLY);
    EXPECT_EQ(creationTimeOf(fd.get()), creationTime(root / "file"));
}

} // namespace
