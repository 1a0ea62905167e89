/*
 * Checks the path-based and descriptor-relative file helpers against a real temporary folder, made
 * and removed around each test. Failures surface as PlatformError and are compared by errno
 * through errnoOf. Later tests pass a FileCalls whose entries replace single system calls, either
 * to refuse a flag, to fail with a chosen errno or to journal the order of flushes and moves. The
 * helpers then run their usual path, and the tests compare what is on disk before and after.
 */
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    // The unique token gives each test its own folder, so tests running side by side do not meet.
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelvor-fs-" + uniqueToken());
        createDirectory(root);
    }
    void TearDown() override { removeTree(root); }

    // Turns a thrown PlatformError into its code so that it can be compared with an errno
    // constant; 0 stands for no exception. An exception of another type is not caught and fails
    // the test.
    static int errnoOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const PlatformError& e) {
            return static_cast<int>(e.info().code);
        }
        return 0;
    }

    // Reads the mode of the item itself, not of a link's target, and strips the file type bits so
    // the result compares directly with values such as 0644.
    static mode_t modeOf(const fs::path& p) {
        struct ::stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    fs::path root;
};

TEST_F(FileSystemTest, ItemTypesAreReadWithoutFollowingLinks) {
    writeFileAtomically(root / "file", "x");
    // The link points at an existing directory, so a check that followed it would answer directory
    // instead of symbolicLink.
    fs::create_directory_symlink(root, root / "link");
    EXPECT_EQ(itemTypeNoFollow(root / "file"), ItemType::regular);
    EXPECT_EQ(itemTypeNoFollow(root), ItemType::directory);
    EXPECT_EQ(itemTypeNoFollow(root / "link"), ItemType::symbolicLink);
    EXPECT_EQ(itemTypeNoFollow(root / "absent"), ItemType::missing);
    // Here the parent is a regular file, which the system reports as ENOTDIR; the helper treats
    // that like an absent item.
    EXPECT_EQ(itemTypeNoFollow(root / "file" / "below"), ItemType::missing);
}

TEST_F(FileSystemTest, OpeningALinkOrAPathWithNulFails) {
    writeFileAtomically(root / "file", "x");
    fs::create_symlink(root / "file", root / "link");
    EXPECT_EQ(errnoOf([&] { openNoFollow(root / "link", O_RDONLY); }), ELOOP);
    // Built with a length of 3 so the NUL stays inside the path. Passed on as a C string it would
    // be cut to "a" and name another file.
    EXPECT_EQ(errnoOf([&] { openNoFollow(std::string("a\0b", 3), O_RDONLY); }), EINVAL);
    // A directory can be opened for reading, so the refusal has to come from a check that the item
    // is a regular file.
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root); }), EINVAL);
}

TEST_F(FileSystemTest, AtomicWritesReplaceWithTheFinalModeAndLeaveNoTemporary) {
    writeFileAtomically(root / "a.json", "one", 0600);
    // The second write changes both the text and the mode, which shows that the replaced file's
    // 0600 is not carried over.
    writeFileAtomically(root / "a.json", "two", 0644);
    EXPECT_EQ(readRegularFileNoFollow(root / "a.json"), "two");
    EXPECT_EQ(modeOf(root / "a.json"), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FileSystemTest, NoOverwriteWritesAndMovesNeverReplace) {
    writeFileNoOverwrite(root / "r.md", "first");
    EXPECT_EQ(errnoOf([&] { writeFileNoOverwrite(root / "r.md", "second"); }), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(root / "r.md"), "first");
    // Counts the entries: after the refused write only r.md remains, with no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

    createDirectory(root / "staging");
    createDirectory(root / "final");
    // The target is an empty directory, which a plain rename would silently replace.
    EXPECT_EQ(errnoOf([&] { moveNoReplace(root / "staging", root / "final"); }), EEXIST);
    moveNoReplace(root / "staging", root / "moved");
    EXPECT_EQ(itemTypeNoFollow(root / "moved"), ItemType::directory);
    EXPECT_EQ(modeOf(root / "moved"), 0700u);
}

TEST_F(FileSystemTest, ReadsHonourTheirCap) {
    writeFileAtomically(root / "big", std::string(100, 'x'));
    EXPECT_EQ(readRegularFileNoFollow(root / "big", 100).size(), 100u);
    // A file one byte over the cap is an error, not a shortened read.
    EXPECT_EQ(errnoOf([&] { readRegularFileNoFollow(root / "big", 99); }), EFBIG);
}

TEST_F(FileSystemTest, RemovingATreeLeavesALinkedTargetAlone) {
    const fs::path outside = root / "outside";
    createDirectory(outside);
    writeFileAtomically(outside / "keep", "k");
    createDirectory(root / "tree");
    fs::create_directory_symlink(outside, root / "tree" / "link");
    // Only the link may go; its target lies outside the tree and must keep its file.
    removeTree(root / "tree");
    EXPECT_EQ(itemTypeNoFollow(root / "tree"), ItemType::missing);
    EXPECT_EQ(readRegularFileNoFollow(outside / "keep"), "k");
}

TEST_F(FileSystemTest, DescriptorRelativeWritesStayInTheirFolder) {
    createDirectory(root / "dir");
    UniqueFd dir = openNoFollow(root / "dir", O_RDONLY | O_DIRECTORY);
    // This umask would cut 0750 to 0700 and 0640 to 0600, so the modes checked below hold only if
    // they are applied regardless of it. The umask belongs to the whole process and is put back
    // right after the two calls.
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
    // The descriptor stays bound to the directory itself, so the file lands under the new name
    // "moved".
    writeFileNoOverwriteAt(dir.get(), "b", "b");
    EXPECT_EQ(readRegularFileNoFollow(root / "moved" / "b"), "b");
    std::vector<std::string> names = directoryNames(dir.get());
    // Directory listings come in no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
}

TEST_F(FileSystemTest, HardLinksAndMovesNeverReplace) {
    UniqueFd dir = openNoFollow(root, O_RDONLY | O_DIRECTORY);
    writeFileAtomically(root / "temp", "new");
    writeFileAtomically(root / "taken", "old");
    EXPECT_EQ(errnoOf([&] { linkNoReplaceAt(dir.get(), "temp", dir.get(), "taken"); }), EEXIST);
    EXPECT_EQ(readRegularFileNoFollow(root / "taken"), "old");
    // After this call "temp" and "linked" are two names for one file, so removing the first leaves
    // the content reachable through the second.
    linkNoReplaceAt(dir.get(), "temp", dir.get(), "linked");
    removeFileAt(dir.get(), "temp");
    // Removing a name that does not exist is accepted; an exception here would fail the test.
    removeFileAt(dir.get(), "absent");
    EXPECT_EQ(readRegularFileNoFollow(root / "linked"), "new");
    EXPECT_EQ(itemTypeNoFollowAt(dir.get(), "temp"), ItemType::missing);
    EXPECT_EQ(errnoOf([&] { moveNoReplaceAt(dir.get(), "linked", dir.get(), "taken"); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { statNoFollowAt(dir.get(), "absent"); }), ENOENT);
    fs::create_symlink(root / "taken", root / "link");
    // The link's target exists, so following it would report a regular file.
    EXPECT_TRUE(S_ISLNK(statNoFollow(root / "link").st_mode));
}

TEST_F(FileSystemTest, CreationTimeOfADescriptorIsThatOfItsFile) {
    writeFileAtomically(root / "file", "x");
    UniqueFd fd = openNoFollow(root / "file", O_RDONLY);
    // The lookup by descriptor and the one by path must agree on the same file.
    EXPECT_EQ(creationTimeOf(fd.get()), creationTime(root / "file"));
}

// --- Moves where the file system refuses the no-replace flag

// The real calls, except that renameat2 refuses RENAME_NOREPLACE with EINVAL
// as some FUSE and stacked file systems do.
FileCalls withoutNoReplaceFlag() {
    FileCalls calls;
    // Only this entry is replaced; the others keep the defaults of FileCalls. Calls without the
    // flag still reach the kernel, so a fallback through this entry can succeed.
    calls.renameat2 = [](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
        if (flags & RENAME_NOREPLACE) {
            errno = EINVAL;
            return -1;
        }
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    return calls;
}

// One move from root/from to root/to, with the errno it must end in. The name becomes part of the
// test's name, so it has to be a valid identifier.
struct FallbackCase {
    const char* name;
    // Makes the source at root/from and, when there is one, something at root/to.
    std::function<void(const fs::path& root)> prepare;
    int expectedErrno; // 0: moved

    friend void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }
};

class MoveWithoutNoReplaceFlag : public FileSystemTest, public ::testing::WithParamInterface<FallbackCase> {};

// What is at a path, for comparing before and after.
std::string describe(const fs::path& path) {
    switch (itemTypeNoFollow(path)) {
    case ItemType::missing: return "missing";
    case ItemType::regular: return "file " + readRegularFileNoFollow(path);
    case ItemType::symbolicLink: return "link " + fs::read_symlink(path).string();
    case ItemType::directory: {
        std::string text = "directory";
        // Entries are appended in listing order, which is not fixed; the cases here put at most
        // one file in a directory, so the text is stable.
        for (const auto& item : fs::directory_iterator(path)) text += " " + item.path().filename().string();
        return text;
    }
    case ItemType::other: return "other";
    }
    return "";
}

TEST_P(MoveWithoutNoReplaceFlag, MovesOnlyWhenNothingIsThere) {
    GetParam().prepare(root);
    // Both snapshots are taken before the move, since afterwards they are the only record of what
    // was there.
    const std::string source = describe(root / "from");
    const std::string target = describe(root / "to");
    const int error = errnoOf([&] { moveNoReplace(root / "from", root / "to", withoutNoReplaceFlag()); });
    EXPECT_EQ(error, GetParam().expectedErrno);
    if (GetParam().expectedErrno == 0) {
        EXPECT_EQ(describe(root / "to"), source);
        EXPECT_EQ(describe(root / "from"), "missing");
    } else {
        // A refused move must leave both sides as they were, including a target that was missing
        // from the start.
        EXPECT_EQ(describe(root / "from"), source);
        EXPECT_EQ(describe(root / "to"), target);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveWithoutNoReplaceFlag,
    ::testing::Values(
        FallbackCase{"AFileMoves", [](const fs::path& r) { writeFileAtomically(r / "from", "clip"); }, 0},
        FallbackCase{"ADirectoryMovesWithItsFiles",
                     [](const fs::path& r) {
                         createDirectory(r / "from");
                         writeFileAtomically(r / "from" / "clip.mp4", "clip");
                     },
                     0},
        FallbackCase{"ALinkMovesAsALink", [](const fs::path& r) { fs::create_symlink(r / "absent", r / "from"); },
                     0},
        FallbackCase{"AFileNeverReplacesAFile",
                     [](const fs::path& r) {
                         writeFileAtomically(r / "from", "new");
                         writeFileAtomically(r / "to", "old");
                     },
                     EEXIST},
        FallbackCase{"AFileNeverReplacesADanglingLink",
                     [](const fs::path& r) {
                         writeFileAtomically(r / "from", "new");
                         fs::create_symlink(r / "absent", r / "to");
                     },
                     EEXIST},
        FallbackCase{"ADirectoryNeverReplacesAnEmptyDirectory",
                     [](const fs::path& r) {
                         createDirectory(r / "from");
                         createDirectory(r / "to");
                     },
                     EEXIST},
        FallbackCase{"ADirectoryNeverReplacesAFile",
                     [](const fs::path& r) {
                         createDirectory(r / "from");
                         writeFileAtomically(r / "to", "old");
                     },
                     EEXIST},
        FallbackCase{"AMissingSourceFails", [](const fs::path&) {}, ENOENT}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(FileSystemTest, AMoveFailingForAnotherReasonFailsWithThatReason) {
    writeFileAtomically(root / "from", "clip");
    FileCalls calls;
    // EXDEV means the two paths are on different file systems. It must reach the caller unchanged,
    // not be taken for a refused flag.
    calls.renameat2 = [](int, const char*, int, const char*, unsigned int) {
        errno = EXDEV;
        return -1;
    };
    EXPECT_EQ(errnoOf([&] { moveNoReplace(root / "from", root / "to", calls); }), EXDEV);
    EXPECT_EQ(describe(root / "from"), "file clip");
    EXPECT_EQ(describe(root / "to"), "missing");
}

// --- Putting a directory in place durably

// Records the flushes (by the path of the flushed descriptor) and the moves, in order.
struct CallJournal {
    std::vector<std::string> entries;
    // The default of -1 matches no index, so every flush goes through to the real call.
    int failingFsyncAt = -1; // index in entries of a flush that fails with EIO

    // The returned functions hold a pointer to this journal, so it must outlive their use.
    FileCalls calls() {
        FileCalls calls;
        calls.fsync = [this](int fd) {
            // The kernel shows each open descriptor as a link under /proc/self/fd, which turns the
            // bare number back into a path.
            entries.push_back("fsync " + fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
            // The entry was just added, so its index is the size minus one: the first call
            // recorded has index 0.
            if (static_cast<int>(entries.size()) - 1 == failingFsyncAt) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        calls.renameat2 = [this](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
            entries.push_back("move " + fs::path(to).filename().string());
            return ::renameat2(fromFd, from, toFd, to, flags);
        };
        return calls;
    }
};

TEST_F(FileSystemTest, ADirectoryIsFlushedBeforeItsMoveAndItsParentAfter) {
    createDirectory(root / "staging");
    CallJournal journal;
    moveDirectoryIntoPlace(root / "staging", root / "final", journal.calls());
    // Flushing the staging directory first means its entries are on disk before the final name
    // appears; flushing the parent afterwards makes the new name itself durable.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"fsync " + (root / "staging").string(), "move final",
                                                         "fsync " + root.string()}));
    EXPECT_EQ(itemTypeNoFollow(root / "final"), ItemType::directory);
}

TEST_F(FileSystemTest, AFailedFlushOfTheStagingDirectoryStopsTheMoveAndOneOfTheParentDoesNot) {
    createDirectory(root / "staging");
    CallJournal before;
    // Index 0 is the flush of the staging directory, before the move, so the failure leaves
    // "final" absent and "staging" ready for the second attempt.
    before.failingFsyncAt = 0;
    EXPECT_EQ(errnoOf([&] { moveDirectoryIntoPlace(root / "staging", root / "final", before.calls()); }), EIO);
    EXPECT_EQ(itemTypeNoFollow(root / "final"), ItemType::missing);

    CallJournal after;
    // Entries 0 and 1 are the staging flush and the move, so index 2 is the parent's flush. By
    // then the directory is in place, and the call returns without an error.
    after.failingFsyncAt = 2;
    moveDirectoryIntoPlace(root / "staging", root / "final", after.calls());
    EXPECT_EQ(after.entries.size(), 3u);
    EXPECT_EQ(itemTypeNoFollow(root / "final"), ItemType::directory);
}

TEST_F(FileSystemTest, AttributesAreReadWithoutOpeningOrFollowing) {
    writeFileAtomically(root / "file", "x");
    // Without permission bits an ordinary user cannot open the file, yet its attributes stay
    // readable because they need only access to the folder.
    fs::permissions(root / "file", fs::perms::none);
    fs::create_symlink(root / "file", root / "link");
    UniqueFd dir = openNoFollow(root, O_RDONLY | O_DIRECTORY);
    const ItemAttributes file = attributesNoFollowAt(dir.get(), "file");
    EXPECT_EQ(file.type, ItemType::regular);
    EXPECT_EQ(file.createdAt, creationTime(root / "file"));
    EXPECT_EQ(attributesNoFollowAt(dir.get(), "link").type, ItemType::symbolicLink);
    EXPECT_EQ(errnoOf([&] { attributesNoFollowAt(dir.get(), "absent"); }), ENOENT);
}

} // namespace

namespace {

TEST_F(FileSystemTest, CreatingFoldersMakesEveryMissingOneWithItsModeAndKeepsTheOthers) {
    createDirectory(root / "kept", 0755);
    createDirectories(root / "kept" / "a" / "b", 0700);
    // The folder that already existed keeps 0755, although the call asked for 0700.
    EXPECT_EQ(modeOf(root / "kept"), 0755u);
    EXPECT_EQ(modeOf(root / "kept" / "a"), 0700u);
    EXPECT_EQ(modeOf(root / "kept" / "a" / "b"), 0700u);
    // Folders that are all present already are not an error.
    EXPECT_NO_THROW(createDirectories(root / "kept" / "a" / "b"));

    writeFileNoOverwrite(root / "file", "x");
    // A regular file in the middle of the path is reported as ENOTDIR and is not replaced.
    EXPECT_EQ(errnoOf([&] { createDirectories(root / "file" / "below"); }), ENOTDIR);
}

} // namespace
