#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/CaptureRootFixture.hpp"
#include "Support/PermissionOverrides.hpp"

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;
using Snapshot = CaptureInventory::Snapshot;

constexpr const char* kCaptureID = "0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90";

class ClipReloadTest : public AppStateFixture {
protected:
    fs::path stageClip(const std::string& id, std::string_view note = "") {
        const fs::path directory = captureDirectory(id);
        fs::create_directories(directory);
        writeFile(directory / "clip.mp4", "");
        if (!note.empty()) writeNote(directory, note);
        return directory;
    }

    // Counts the list's changes from now on.
    void countChanges() {
        changes_ = 0;
        subscription_ = state->inventory().captures.subscribe([this](const auto&) { ++changes_; });
        changes_ = 0;
    }

    // One reload from a task on the main executor, run to its end.
    Snapshot reload(bool restoringHostedState) {
        std::optional<Snapshot> result;
        spawn(queue, [&]() -> Task<> {
            Task<Snapshot> reload = state->inventory().reloadCaptures(restoringHostedState);
            result = co_await reload;
        });
        queue.runUntilIdle();
        return *result;
    }

    std::vector<std::string> listedIDs() const {
        std::vector<std::string> ids;
        for (const SavedCapture& capture : state->inventory().captures.value()) ids.push_back(capture.id());
        return ids;
    }

    int changes_ = 0;
    Subscription subscription_;
};

TEST_F(ClipReloadTest, AnUnreadableRootIsSaidInASentenceUntilItCanBeReadAgain) {
    makeState();
    stageClip(kCaptureID);
    fs::permissions(captureRoot, fs::perms::none);
    {
        test::WithoutPermissionOverrides asAUser;
        reload(false);
    }
    fs::permissions(captureRoot, fs::perms::owner_all);
    EXPECT_EQ(state->error.value(), std::optional<std::string>(ClipInventoryState::rootUnreadableError));

    reload(false);
    EXPECT_EQ(state->error.value(), std::nullopt);
    EXPECT_EQ(listedIDs(), std::vector<std::string>{kCaptureID});
}

TEST_F(ClipReloadTest, AReloadPublishesANewerListOnceAndAnUnchangedListNotAgain) {
    makeState();
    const std::int64_t before = state->inventory().captureInventoryRevision;
    stageClip("a", "first clip");
    countChanges();
    const Snapshot first = reload(false);
    EXPECT_EQ(first.revision, before + 1);
    EXPECT_EQ(listedIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(state->inventory().captures.value().front().name, "first clip");
    EXPECT_EQ(state->inventory().captureInventoryRevision, before + 1);
    EXPECT_EQ(changes_, 1);

    const Snapshot second = reload(false);
    EXPECT_EQ(second.revision, before + 2);
    EXPECT_EQ(state->inventory().captureInventoryRevision, before + 2);
    EXPECT_EQ(changes_, 1);
}

TEST_F(ClipReloadTest, ASnapshotOlderThanTheAppliedOneChangesNothingAndIsStillReturned) {
    makeState();
    stageClip("a");
    countChanges();
    state->inventory().captureInventoryRevision = 100;
    const Snapshot stale = reload(false);
    EXPECT_LT(stale.revision, 100);
    EXPECT_EQ(stale.captures.size(), 1u);
    EXPECT_TRUE(state->inventory().captures.value().empty());
    EXPECT_EQ(state->inventory().captureInventoryRevision, 100);
    EXPECT_EQ(changes_, 0);
}

TEST_F(ClipReloadTest, ACancelledReloadAppliesNothing) {
    makeState();
    const std::int64_t before = state->inventory().captureInventoryRevision;
    stageClip("a");
    countChanges();
    std::optional<Snapshot> result;
    Task<> reloading = spawn(queue, [&]() -> Task<> {
        Task<Snapshot> reload = state->inventory().reloadCaptures(false);
        result = co_await reload;
    });
    reloading.cancel();
    queue.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->revision, before + 1);
    EXPECT_EQ(state->inventory().captureInventoryRevision, before);
    EXPECT_EQ(changes_, 0);
}

TEST_F(ClipReloadTest, ARefreshStartedWhileAnotherRunsCancelsItAndOnlyTheLastIsApplied) {
    makeState();
    const std::int64_t before = state->inventory().captureInventoryRevision;
    stageClip("a");
    stageClip("b");
    countChanges();
    state->inventory().refreshCaptures();
    const Task<> first = state->inventory().captureRefreshTask;
    state->inventory().refreshCaptures();
    EXPECT_TRUE(first.isCancelled());
    queue.runUntilIdle();
    EXPECT_TRUE(state->inventory().captureRefreshTask.isSettled());
    // The cancelled refresh took a revision and applied nothing; the last one applied the next.
    EXPECT_EQ(state->inventory().captureInventoryRevision, before + 2);
    EXPECT_EQ(state->inventory().captures.value().size(), 2u);
    EXPECT_EQ(changes_, 1);
}

TEST_F(ClipReloadTest, ARefreshWhoseStateIsGoneDoesNothing) {
    makeState();
    stageClip("a");
    state->inventory().refreshCaptures();
    const Task<> refresh = state->inventory().captureRefreshTask;
    state.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(refresh.isSettled());
}

TEST_F(ClipReloadTest, OnlyAReloadRestoringHostedStateReadsTheHostedRecords) {
    bundle.serviceURL = kReportsOrigin;
    makeState();
    const fs::path directory = stageClip(kCaptureID);
    writeFile(directory / "hosted-failure.json", std::string(R"({"v":1,"origin":")") + kReportsOrigin +
                                                     R"(","stage":"report"})");
    EXPECT_EQ(reload(true).failures, std::set<std::string>{kCaptureID});
    EXPECT_TRUE(reload(false).failures.empty());
}

TEST_F(ClipReloadTest, WithoutAServiceEvenARestoringReloadReadsNoHostedRecords) {
    makeState();
    const fs::path directory = stageClip(kCaptureID);
    writeFile(directory / "hosted-failure.json", std::string(R"({"v":1,"origin":")") + kReportsOrigin +
                                                     R"(","stage":"report"})");
    EXPECT_TRUE(reload(true).failures.empty());
}

TEST_F(ClipReloadTest, TheStartUpListsTheClipsAndKeepsItsHostedSnapshotForTheSessionRestore) {
    bundle.serviceURL = kReportsOrigin;
    const fs::path directory = stageClip(kCaptureID, "from before the launch");
    writeFile(directory / "hosted-failure.json", std::string(R"({"v":1,"origin":")") + kReportsOrigin +
                                                     R"(","stage":"upload"})");
    makeState();
    EXPECT_EQ(listedIDs(), std::vector<std::string>{kCaptureID});
    ASSERT_TRUE(state->inventory().hostedSnapshot);
    EXPECT_EQ(state->inventory().hostedSnapshot->failures, std::set<std::string>{kCaptureID});
    const std::int64_t startUp = state->inventory().hostedSnapshot->revision;
    reload(false);
    EXPECT_EQ(state->inventory().hostedSnapshot->revision, startUp);
}

TEST_F(ClipReloadTest, TheDraftToContinueIsChosenAmongTheListedClips) {
    makeState();
    const fs::path directory = stageClip("drafted");
    writeFile(directory / "review-draft.json", R"({"context":"half done","start":0,"end":3})");
    stageClip("plain");
    reload(false);
    const auto latest = state->services().latestReviewDraft({});
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id(), "drafted");
    EXPECT_FALSE(state->services().latestReviewDraft({"drafted"}));
}

class DraftCacheTest : public ClipReloadTest {
protected:
    std::shared_ptr<CaptureReview> reviewOf(const fs::path& directory, std::optional<SavedCapture::Date> drafted) {
        auto review = CaptureReview::make(reviewOptions());
        SavedCapture capture;
        capture.directory = directory;
        capture.reviewDraftModifiedAt = drafted;
        review->setCapture(capture);
        return review;
    }
};

TEST_F(DraftCacheTest, TheReviewsDraftDateReachesItsListedClip) {
    makeState();
    stageClip("a");
    stageClip("b");
    reload(false);
    countChanges();
    const SavedCapture::Date drafted = wallClock + std::chrono::seconds(5);
    state->inventory().cacheReviewDraft(*reviewOf(captureDirectory("b"), drafted));
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(state->inventory().find("b")->reviewDraftModifiedAt, drafted);
    EXPECT_FALSE(state->inventory().find("a")->reviewDraftModifiedAt);
}

TEST_F(DraftCacheTest, AReviewWithoutADraftDateOrWithAnUnlistedClipChangesNothing) {
    makeState();
    stageClip("a");
    reload(false);
    countChanges();
    state->inventory().cacheReviewDraft(*reviewOf(captureDirectory("a"), std::nullopt));
    state->inventory().cacheReviewDraft(*reviewOf(captureDirectory("gone"), wallClock));
    state->inventory().cacheReviewDraft(*CaptureReview::make(reviewOptions()));
    EXPECT_EQ(changes_, 0);
    EXPECT_FALSE(state->inventory().find("a")->reviewDraftModifiedAt);
}

} // namespace
} // namespace zelvor::testing
