#include "ZelvorApp/CaptureRootFixture.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;
using InventoryRevisionTest = CaptureRootFixture;

TEST_F(InventoryRevisionTest, ReadsRunInTheOrderAskedAndEachTakesTheNextRevision) {
    makeClip("a");
    Task<Snapshot> first = inventory_.read(root(), std::nullopt);
    Task<Snapshot> second = inventory_.read(root(), std::nullopt);
    EXPECT_FALSE(first.isSettled());
    queue_.runUntilIdle();
    EXPECT_EQ(first.result().revision, 1);
    EXPECT_EQ(second.result().revision, 2);
    EXPECT_EQ(first.result().captures, second.result().captures);
}

TEST_F(InventoryRevisionTest, AReadOfACancelledTaskStopsBeforeItsNextClipAndStillTakesARevision) {
    makeClip("a");
    makeClip("b");
    Task<Snapshot> reader = spawn(queue_, [this]() -> Task<Snapshot> {
        Task<Snapshot> read = inventory_.read(root(), std::nullopt);
        co_return co_await read;
    });
    queue_.runUntilIdle();
    ASSERT_TRUE(reader.isSettled());
    reader = spawn(queue_, [this]() -> Task<Snapshot> {
        Task<Snapshot> read = inventory_.read(root(), std::nullopt);
        co_return co_await read;
    });
    reader.cancel();
    queue_.runUntilIdle();
    const Snapshot cancelled = reader.result();
    EXPECT_EQ(cancelled.revision, 2);
    EXPECT_TRUE(cancelled.captures.empty());
    EXPECT_EQ(scan().revision, 3);
}

TEST_F(InventoryRevisionTest, TheSnapshotComesBackOnTheExecutorOfTheTaskThatAwaitsIt) {
    makeClip("a");
    SerialQueue files("inventory-test");
    CaptureInventory::Options options = inventoryOptions();
    options.queue = files.ref();
    CaptureInventory inventory(std::move(options));
    bool onMain = false;
    std::size_t found = 0;
    spawn(queue_, [&]() -> Task<> {
        Task<Snapshot> read = inventory.read(root(), std::nullopt);
        const Snapshot snapshot = co_await read;
        onMain = queue_.isCurrent();
        found = snapshot.captures.size();
    });
    ASSERT_TRUE(queue_.runUntil([&] { return found > 0; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(found, 1u);
}

TEST(InventoryQueueTest, AnInventoryWithoutAQueueScansOnItsOwn) {
    TemporaryDirectory root;
    std::filesystem::create_directory(root / "a");
    writeFile(root / "a" / "clip.mp4", "");
    CaptureInventory inventory;
    Task<CaptureInventory::Snapshot> read = inventory.read(root.path(), std::nullopt);
    ASSERT_TRUE(read.waitFor(30));
    EXPECT_EQ(read.result().captures.size(), 1u);
    EXPECT_EQ(read.result().revision, 1);
}

} // namespace
} // namespace zelvor::testing
