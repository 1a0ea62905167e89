// The desktop services of the application state that need no toolkit, on a
// private desktop: the real Trash of a private home, a file manager on a
// private bus, and default handlers of private desktop entries.

#include "ZelvorApp/Desktop/DesktopFileManager.hpp"
#include "ZelvorApp/Desktop/DesktopPageOpener.hpp"
#include "ZelvorApp/Desktop/DesktopTrash.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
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

class DesktopServicesTest : public ::testing::Test {
protected:
    test::PrivateDesktop desktop;
    zelvor::testing::DbusSessionFixture bus;
    ManualQueue worker;
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    // Declared last because its initializer uses the worker, the log and the bus address, and
    // members are built in declaration order.
    DesktopFileManager fileManager{worker, Logger(log, DesktopFileManager::kLogCategory), bus.address()};
};

TEST_F(DesktopServicesTest, TheFileManagerIsAskedOnTheWorkerAndTheCallerGoesOnAtOnce) {
    test::FakeFileManagerService files(bus.address());
    ASSERT_TRUE(files.ready());
    const Task<> shown = fileManager.showItems({"/captures/a b/clip.mp4"});
    const Task<> opened = fileManager.openFolder("/captures");
    // Both requests have returned but are only queued on the worker, so the service has seen no
    // call until runUntilIdle() below.
    EXPECT_TRUE(files.calls().empty());

    worker.runUntilIdle();
    EXPECT_NO_THROW(shown.result());
    EXPECT_NO_THROW(opened.result());

    // Paths reach the service as file URIs, in the order of the requests, with the space in "a b"
    // escaped as %20. An item goes through ShowItems and a folder through ShowFolders.
    EXPECT_EQ(files.calls(), (std::vector<Call>{{"ShowItems", {"file:///captures/a%20b/clip.mp4"}, ""},
                                                {"ShowFolders", {"file:///captures"}, ""}}));
    EXPECT_TRUE(log->entries().empty());
}

// No fake service is started on the bus and no handler is installed, so there is nothing that
// could open the folder. The failure has to show twice: as an exception from the task and as a
// single log line.
TEST_F(DesktopServicesTest, AFolderNothingCanOpenIsLoggedAndFailsItsRequest) {
    const Task<> opened = fileManager.openFolder(desktop.tree.directory("clips"));
    worker.runUntilIdle();
    ASSERT_TRUE(opened.isSettled());
    EXPECT_ANY_THROW(opened.result());
    const auto lines = log->messages(DesktopFileManager::kLogCategory);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Could not open the folder: ")) << lines[0];
}

TEST_F(DesktopServicesTest, AClipFolderGoesToTheRealTrash) {
    // The file is written only so that its folder c1 exists with content; parent_path() makes that
    // folder the thing to trash.
    const fs::path capture = desktop.tree.write("home/.local/share/Zelvornic/Captures/c1/clip.mp4", "MOVIE").parent_path();
    DesktopTrash trash;
    trash.moveToTrash(capture);
    EXPECT_EQ(itemTypeNoFollow(capture), ItemType::missing);
    // The freedesktop.org layout keeps the trashed item under Trash/files and its record under
    // Trash/info, as the item's name plus ".trashinfo".
    EXPECT_EQ(readRegularFileNoFollow(desktop.dataHome() / "Trash" / "files" / "c1" / "clip.mp4"), "MOVIE");
    EXPECT_EQ(itemTypeNoFollow(desktop.dataHome() / "Trash" / "info" / "c1.trashinfo"), ItemType::regular);
    // The folder has already been moved, so a second request has no source and must throw.
    EXPECT_THROW(trash.moveToTrash(capture), PlatformError);
}

TEST_F(DesktopServicesTest, APageOpensInTheDefaultHandlerOfItsScheme) {
    desktop.installHandler("browser", "x-scheme-handler/https;");
    DesktopPageOpener pages;
    EXPECT_TRUE(pages.openPage("https://reports.example.test/r/1?view=full&x=1"));
    // The query's "?" and "&" arrive unchanged and the address stays on one line, so it was
    // neither split nor interpreted by a shell.
    EXPECT_EQ(desktop.argumentsOf("browser"), "https://reports.example.test/r/1?view=full&x=1\n");
}

TEST_F(DesktopServicesTest, AnAddressWithoutSchemeOrHandlerIsNotOpened) {
    desktop.installHandler("browser", "x-scheme-handler/https;");
    DesktopPageOpener pages;
    // This has the form of a command-line option; it must be refused and not reach the handler as
    // one.
    EXPECT_FALSE(pages.openPage("--new-window"));
    EXPECT_FALSE(pages.openPage(""));
    // This address does have a scheme, but the only handler installed here is for https.
    EXPECT_FALSE(pages.openPage("unknown-scheme://x"));
    EXPECT_EQ(desktop.argumentsOf("browser", 0.5), std::nullopt);
}

} // namespace
