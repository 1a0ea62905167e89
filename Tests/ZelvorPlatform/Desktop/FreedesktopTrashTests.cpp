// Items moved to the real freedesktop Trash of a private home.

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Desktop/FreedesktopTrash.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "Support/PrivateDesktop.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

class FreedesktopTrashTest : public ::testing::Test {
protected:
    // Lies in the private desktop's data home, so the tests leave the user's own Trash alone.
    fs::path trash() const { return desktop.dataHome() / "Trash"; }

    test::PrivateDesktop desktop;
};

TEST_F(FreedesktopTrashTest, AFolderMovesWholeIntoTheTrashWithItsOrigin) {
    // The write returns the path of the file, and its parent is the folder to be trashed.
    const fs::path capture = desktop.tree.write("home/Captures/7d3c/clip.mp4", "MOVIE").parent_path();
    desktop.tree.write("home/Captures/7d3c/report-local-1.md", "# Report\n");

    FreedesktopTrash::moveToTrash(capture);

    EXPECT_EQ(itemTypeNoFollow(capture), ItemType::missing);
    // The folder keeps its name under "files", and its record under "info" has the same name with
    // ".trashinfo" added.
    EXPECT_EQ(readRegularFileNoFollow(trash() / "files" / "7d3c" / "clip.mp4"), "MOVIE");
    EXPECT_EQ(readRegularFileNoFollow(trash() / "files" / "7d3c" / "report-local-1.md"), "# Report\n");
    const std::string info = readRegularFileNoFollow(trash() / "info" / "7d3c.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\n"), std::string::npos) << info;
    // The record must hold the full original path, which is what a restore goes by.
    EXPECT_NE(info.find("Path=" + capture.string() + "\n"), std::string::npos) << info;
}

TEST_F(FreedesktopTrashTest, ALinkIsTrashedItselfAndItsTargetStays) {
    const fs::path target = desktop.tree.write("home/kept/clip.mp4", "MOVIE").parent_path();
    // Links to a folder with content, so following the link would move or lose something that can
    // be checked.
    desktop.tree.link("home/Captures/linked", target);

    FreedesktopTrash::moveToTrash(desktop.home() / "Captures" / "linked");

    // Looks at the item without following it; a trashed copy of the folder would show up as a
    // directory.
    EXPECT_EQ(itemTypeNoFollow(trash() / "files" / "linked"), ItemType::symbolicLink);
    EXPECT_EQ(readRegularFileNoFollow(target / "clip.mp4"), "MOVIE");
}

TEST_F(FreedesktopTrashTest, AMissingItemFailsWithASentence) {
    try {
        FreedesktopTrash::moveToTrash(desktop.home() / "Captures" / "gone");
        // Reached only if nothing was thrown. An exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "trashing a missing item was reported as done";
    } catch (const PlatformError& error) {
        // The error carries the trash's own domain, so callers can tell it from a plain POSIX
        // failure.
        EXPECT_EQ(error.info().domain, FreedesktopTrash::kErrorDomain);
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

} // namespace
