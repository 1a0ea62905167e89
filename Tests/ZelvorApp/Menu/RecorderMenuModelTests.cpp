// The menu bar item's published presentation: when it starts, when it
// changes and when it stays as it is.

#include "ZelvorApp/Menu/RecorderMenuModel.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace zelvor;
using std::nullopt;

namespace {

// Subscribes in the constructor, so delivered already holds the initial paused presentation when a
// test body starts. That is why the tests compare sizes before and after a step or count the first
// value in.
class RecorderMenuModelTest : public ::testing::Test {
protected:
    RecorderMenuModelTest() {
        subscription = model.presentation().subscribe(
            [this](const RecorderMenuPresentation& p) { delivered.push_back(p); });
    }

    static RecorderMenuCaptureState recording(std::string status) {
        return {true, true, CapturePhase::recording, std::move(status)};
    }

    RecorderMenuModel model;
    std::vector<RecorderMenuPresentation> delivered;
    // Declared last and so destroyed first, while the model and the vector its callback fills
    // still exist.
    Subscription subscription;
};

TEST_F(RecorderMenuModelTest, ShowsPausedUntilBothSnapshotsHaveArrived) {
    model.updateCapture(recording("Rewind running · 1 s"));
    EXPECT_EQ(model.presentation().value(), (RecorderMenuPresentation{RecorderMenuSymbol::paused, nullopt, "Rewind paused"}));
    // The capture snapshot sent earlier was kept, so this second snapshot brings out both at once.
    // The label is "Rewind running" without the " · 1 s" of the status line.
    model.updateHosted({.configured = true, .captureAcknowledged = true});
    EXPECT_EQ(model.presentation().value(),
              (RecorderMenuPresentation{RecorderMenuSymbol::confirmed, "Saved", "Saved. Rewind running"}));
    EXPECT_EQ(delivered.size(), 2u); // the initial value, then one change
}

TEST_F(RecorderMenuModelTest, ANewStatusLineWhileRecordingChangesNothing) {
    model.updateCapture(recording("Rewind running · 1 s"));
    model.updateHosted({.configured = true});
    const std::size_t before = delivered.size();
    // The label leaves out the running time, so the statuses for 1, 2 and 3 seconds give equal
    // presentations and nothing is delivered.
    model.updateCapture(recording("Rewind running · 2 s"));
    model.updateCapture(recording("Rewind running · 3 s"));
    EXPECT_EQ(delivered.size(), before);
}

TEST_F(RecorderMenuModelTest, FlagsThatGiveTheSameWordChangeNothing) {
    model.updateCapture(recording("Rewind running · 1 s"));
    model.updateHosted({.configured = true, .hasFailures = true});
    const std::size_t before = delivered.size();
    // Failures outrank both a copied link and a save, so the word stays "Needs attention" through
    // these two updates. Once the failures are gone, the link shows and exactly one value is
    // delivered.
    model.updateHosted({.configured = true, .hasFailures = true, .linkCopied = true});
    model.updateHosted({.configured = true, .captureAcknowledged = true, .hasFailures = true});
    EXPECT_EQ(delivered.size(), before);
    model.updateHosted({.configured = true, .linkCopied = true});
    ASSERT_EQ(delivered.size(), before + 1);
    EXPECT_EQ(delivered.back().feedback, "Link copied");
}

TEST_F(RecorderMenuModelTest, FollowsThePhaseWhenItLeavesRecording) {
    model.updateCapture(recording("Rewind running · 9 s"));
    // With no service configured the ready report is ignored, which is why the presentation below
    // has no feedback.
    model.updateHosted({.configured = false, .hasReadyReports = true});
    model.updateCapture({false, true, CapturePhase::suspended, "Rewind paused while the screen sleeps"});
    EXPECT_EQ(model.presentation().value(),
              (RecorderMenuPresentation{RecorderMenuSymbol::resuming, nullopt, "Rewind paused while the screen sleeps"}));
}

} // namespace
