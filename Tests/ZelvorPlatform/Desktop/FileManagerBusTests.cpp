// The file manager asked over a private bus, and the folder's default
// handler of a private desktop when no file manager answers.

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Desktop/FileManagerBus.hpp"
#include "Support/DbusSessionFixture.hpp"
#include "Support/FakeFileManagerService.hpp"
#include "Support/PrivateDesktop.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

using Call = test::FakeFileManagerService::Call;

class FileManagerBusTest : public ::testing::Test {
protected:
    // The desktop first: the bus daemon reads its service folders from it.
    test::PrivateDesktop desktop;
    // Being declared second, it is also destroyed first, so the daemon is gone before the
    // desktop's folders are.
    zelvor::testing::DbusSessionFixture bus;
};

TEST_F(FileManagerBusTest, ShowingItemsAsksTheFileManagerWithEncodedFileUris) {
    test::FakeFileManagerService fileManager(bus.address());
    // The service must be on the bus before the request goes out; otherwise the request could end
    // up with the folder's default handler.
    ASSERT_TRUE(fileManager.ready());
    FileManagerBus::showItems({"/captures/a b#1 50%.mp4", "/captures/\xC3\xA9t\xC3\xA9/clip.mp4"}, bus.address());
    // Both items travel in a single call. The space becomes %20, "#" %23 and "%" %25, and each é
    // gives its two UTF-8 bytes, %C3%A9; the slashes stay.
    EXPECT_EQ(fileManager.calls(),
              (std::vector<Call>{{"ShowItems",
                                  {"file:///captures/a%20b%231%2050%25.mp4", "file:///captures/%C3%A9t%C3%A9/clip.mp4"},
                                  ""}}));
}

TEST_F(FileManagerBusTest, OpeningAFolderAsksTheFileManagerToShowIt) {
    test::FakeFileManagerService fileManager(bus.address());
    ASSERT_TRUE(fileManager.ready());
    FileManagerBus::showFolder("/home/user/.local/share/Zelvornic/Captures", bus.address());
    EXPECT_EQ(fileManager.calls(),
              (std::vector<Call>{{"ShowFolders", {"file:///home/user/.local/share/Zelvornic/Captures"}, ""}}));
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFoldersDefaultHandlerOpensIt) {
    // Registers a program for folders that records its arguments. No fake file manager is started
    // in this test, so the request has to fall back to it.
    desktop.installHandler("files", "inode/directory;");
    const fs::path folder = desktop.tree.directory("clips folder");
    const fs::path clip = desktop.tree.write("clips folder/clip.mp4", "MOVIE");

    // GIO hands a local folder's URI to the program as its path.
    FileManagerBus::showFolder(folder, bus.address());
    EXPECT_EQ(desktop.argumentsOf("files"), folder.string() + "\n");

    // Clears the record of the first request, so the check below cannot pass on old output.
    removeTree(desktop.tree.root() / "files.args");
    FileManagerBus::showItems({clip}, bus.address());
    // The handler gets the folder that holds the clip, not the clip, which it would have to open
    // as a movie.
    EXPECT_EQ(desktop.argumentsOf("files"), folder.string() + "\n");
}

TEST_F(FileManagerBusTest, WhenNothingCanOpenTheFolderTheFailureIsReported) {
    const fs::path folder = desktop.tree.directory("clips");
    // Neither a file manager nor a folder handler exists here, so both ways are exhausted.
    EXPECT_THROW(FileManagerBus::showFolder(folder, bus.address()), PlatformError);
    // A bus that cannot be reached ends in the same error type as one where nobody answers.
    EXPECT_THROW(FileManagerBus::showItems({folder / "clip.mp4"}, "unix:path=/nonexistent/bus"), PlatformError);
}

struct UriCase {
    const char* name;
    std::string path;
    // Decides which half of the test applies: a value is compared exactly, and an absent one
    // demands a PlatformError.
    std::optional<std::string> uri; // absent: refused
};

void PrintTo(const UriCase& c, std::ostream* out) { *out << c.name; }

class FileUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(FileUri, IsEncodedOrRefused) {
    const UriCase& c = GetParam();
    if (!c.uri) {
        EXPECT_THROW(FileManagerBus::fileUri(c.path), PlatformError);
        return;
    }
    EXPECT_EQ(FileManagerBus::fileUri(c.path), *c.uri);
}

// The line feed becomes %0A and the question mark %3F, which would otherwise start a query. The
// path with a NUL is given its length of 6, since a string built from the literal alone would stop
// at "/a/b" and be accepted.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileUri,
    ::testing::Values(UriCase{"APlainPathIsKept", "/a/clip.mp4", "file:///a/clip.mp4"},
                      UriCase{"ALineFeedAndAQuestionMarkAreEncoded", "/a/x\n?y", "file:///a/x%0A%3Fy"},
                      UriCase{"ARelativePathIsRefused", "captures/clip.mp4", std::nullopt},
                      UriCase{"APathHoldingANulIsRefused", std::string("/a/b\0c", 6), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
