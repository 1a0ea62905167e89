// What the editor's main window shows, read off the real application state
// over a captures root made by the test.

#include "ZelvorApp/EditingFixture.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using View = EditorPresentation;
using Content = EditorPresentation::Content;
namespace fs = std::filesystem;

namespace {

// Checks the snapshot that EditorPresentation::of takes of the application state: which content
// the window shows, which commands are present and enabled, and what its texts say. The fixture
// tests list a clip on disk, select it, set state fields by hand where a run or failure is needed,
// and then read a new View through shown(). A View does not follow later changes, so shown() is
// called again after each one. The history rows, history error and capture title come from static
// functions and are tested directly.
constexpr const char* kCloudReport = "report-cloud-2025-03-07T14-05-09Z-1A2B3C4D.md";

class EditorPresentationTest : public EditingFixture {
protected:
    // The state is made here, after the EditingFixture constructor has filled in the services
    // factory, the bundle paths and the engine environment.
    void SetUp() override { makeState(); }

    // Whether the report is being edited is passed in, as the window decides it and not the
    // application state.
    View shown(bool editing = false) const { return View::of(*state, editing, dates); }
    // The report file is written and the clip listed before the selection, which goes by the
    // directory name. A failed assertion here leaves only this helper, so the calling test would
    // carry on without a selected clip.
    void selectClipWithReport() {
        listClip("clip-a", {{kCloudReport, "# Found\n"}});
        ASSERT_TRUE(state->select("clip-a"));
    }

    // A fixed locale and time zone keep the date texts the same on every machine.
    ClipDateFormat dates{"en_US", "UTC"};
};

TEST_F(EditorPresentationTest, WithoutAClipOnlyTheEmptyStateAndTheToolbarAreShown) {
    const View view = shown();
    EXPECT_EQ(view.content, Content::empty);
    EXPECT_FALSE(view.showsMoreMenu);
    // History stays available without a selection, even though its list is empty here.
    EXPECT_TRUE(view.history.enabled);
    EXPECT_FALSE(view.saveShortcutEnabled);
    EXPECT_FALSE(view.exportShortcutEnabled);
    EXPECT_TRUE(View::historyRows(*state, dates).empty());
}

TEST_F(EditorPresentationTest, AClipWithoutAReportOffersToWriteOneAndNeitherEditNorShare) {
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    const View view = shown();
    EXPECT_EQ(view.content, Content::noReport);
    EXPECT_TRUE(view.showsMoreMenu);
    EXPECT_EQ(view.date, dates.format(wallClock));
    EXPECT_FALSE(view.showsEditGroup);
    EXPECT_FALSE(view.edit.present);
    EXPECT_FALSE(view.share.present);
    EXPECT_FALSE(view.earlierDrafts.present);
    EXPECT_FALSE(view.sourceToggle.present);
    EXPECT_FALSE(view.exportReport.enabled);
    // Saving needs only a selected clip, so its shortcut is on while exporting still waits for a
    // report.
    EXPECT_TRUE(view.saveShortcutEnabled);
}

TEST_F(EditorPresentationTest, AGeneratedReportIsPreviewedWithItsDraftsAndItsSource) {
    selectClipWithReport();
    const View view = shown();
    EXPECT_EQ(view.content, Content::preview);
    EXPECT_EQ(view.previewMarkdown, "# Found\n");
    // A Command holds its title, whether it is present and whether it is enabled, in that order.
    EXPECT_EQ(view.edit, (View::Command{"Edit", true, true}));
    EXPECT_EQ(view.share, (View::Command{"Share…", true, true}));
    ASSERT_EQ(view.drafts.size(), 1U);
    EXPECT_EQ(view.drafts.front().id, kCloudReport);
    // The label is compared with the state's own entry, so its wording can change without breaking
    // this test.
    EXPECT_EQ(view.drafts.front().label, state->editing().reportEntries.value().front().label);
    EXPECT_EQ(view.sourceToggle, (View::Command{"View source draft", true, true}));
    EXPECT_TRUE(view.exportReport.enabled);
    EXPECT_TRUE(view.exportShortcutEnabled);
}

TEST_F(EditorPresentationTest, TheSourceDraftIsShownReadOnlyAndCannotBeShared) {
    selectClipWithReport();
    // The edited text differs from the file's "# Found\n", so the preview below shows which of the
    // two was taken.
    state->editing().markdown = "# Edited\n";
    state->editing().showingOriginal = true;
    const View view = shown();
    EXPECT_TRUE(view.showsSourceDraft);
    EXPECT_EQ(view.previewMarkdown, "# Found\n");
    EXPECT_EQ(view.sourceToggle.title, "View edited report");
    EXPECT_FALSE(view.edit.enabled);
    EXPECT_FALSE(view.share.enabled);
    EXPECT_FALSE(view.exportReport.enabled);
    EXPECT_FALSE(view.exportShortcutEnabled);
}

TEST_F(EditorPresentationTest, WhileEditingTheStatusFollowsTheSavedCopy) {
    selectClipWithReport();
    EXPECT_EQ(shown(true).saveStatus, "Saved on this computer");
    EXPECT_EQ(shown(true).content, Content::editor);
    EXPECT_EQ(shown(true).edit.title, "Done");

    // The text now differs from the saved copy and no save has finished, which is what the view
    // reports as saving.
    state->editing().markdown = "# Changed\n";
    EXPECT_EQ(shown(true).saveStatus, "Saving…");
    EXPECT_FALSE(shown(true).saveStatusIsError);

    // The text is still unsaved, so this also shows that a save error wins over "Saving…".
    state->editing().saveError = "Could not save report: disk full";
    EXPECT_EQ(shown(true).saveStatus, "Could not save");
    EXPECT_TRUE(shown(true).saveStatusIsError);
    EXPECT_EQ(View::historyError(*state), "Could not save report: disk full");
    // The error is still set, but outside editing there is no save status at all.
    EXPECT_EQ(shown(false).saveStatus, std::nullopt);
}

TEST_F(EditorPresentationTest, AReportRunShowsItsProgressAndHoldsBackTheCommandsThatNeedQuiet) {
    selectClipWithReport();
    // The run is only marked in the state; no engine is started.
    state->editing().generating = true;
    state->editing().generationMode = ProcessingMode::local;
    state->editing().progress = "Reading frames";
    // Editing is passed as true to show that the progress takes the place of the editor.
    const View view = shown(true);
    EXPECT_EQ(view.content, Content::progress);
    EXPECT_EQ(view.progressHeadline, "Writing your report…");
    EXPECT_EQ(view.progressExplanation, "Reading the recording on this computer.");
    EXPECT_EQ(view.progressDetails, "Reading frames");
    EXPECT_TRUE(view.cancel.enabled);
    for (const View::Command& held : {view.edit, view.share, view.writeAgain, view.addContext, view.discard, view.history})
        EXPECT_FALSE(held.enabled) << held.title;
    EXPECT_FALSE(view.saveShortcutEnabled);

    // Stopping changes the headline and turns off cancel, while the explanation still follows the
    // mode, now cloud.
    state->editing().cancelling = true;
    state->editing().generationMode = ProcessingMode::cloud;
    EXPECT_EQ(shown().progressHeadline, "Stopping…");
    EXPECT_FALSE(shown().cancel.enabled);
    EXPECT_EQ(shown().progressExplanation, "Analyzing your video in the cloud.");
}

TEST_F(EditorPresentationTest, SharingAndSavingTheVideoChangeTheirOwnControls) {
    selectClipWithReport();
    state->sharing().sharing = true;
    EXPECT_EQ(shown().share, (View::Command{"Preparing…", true, false}));
    // Sharing is cleared first, so the next checks see the video export alone.
    state->sharing().sharing = false;
    state->sharing().exportingVideo = true;
    EXPECT_FALSE(shown().saveVideo.enabled);
    EXPECT_TRUE(shown().showVideo.enabled);
}

struct CaptureTitleCase {
    const char* name;
    bool capturing;
    double lookback;
    const char* title;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const CaptureTitleCase& c, std::ostream* out) { *out << c.name; }

// The title depends on two plain values, so no application state is made.
class CaptureButtonTitle : public ::testing::TestWithParam<CaptureTitleCase> {};

// With capturing false a lookback of 30 gives "Save last 30 seconds"; with capturing true the
// lookback of 60 does not appear in the title.
TEST_P(CaptureButtonTitle, NamesTheSecondsItSaves) {
    EXPECT_EQ(View::captureTitle(GetParam().capturing, GetParam().lookback), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureButtonTitle,
                         ::testing::Values(CaptureTitleCase{"ThirtySeconds", false, 30, "Save last 30 seconds"},
                                           CaptureTitleCase{"SixtySeconds", false, 60, "Save last 60 seconds"},
                                           CaptureTitleCase{"WhileSaving", true, 60, "Saving clip…"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorPresentationTest, TheCaptureButtonWaitsForASecondOfRecording) {
    EXPECT_FALSE(shown().capture.enabled);
    // Half a second is too little and the two seconds reported next are enough, so the limit is
    // tested from both sides.
    recordWithBuffered(0.5);
    EXPECT_FALSE(shown().capture.enabled);
    reportBuffered(2);
    EXPECT_TRUE(shown().capture.enabled);
}

TEST_F(EditorPresentationTest, HistoryNamesEveryClipNewestFirstTheUnnamedOnesUntitledAndMarksTheShownOne) {
    listClip("clip-b");
    SavedCapture unnamed = listClip("clip-a");
    auto listed = state->inventory().captures.value();
    // listClip appends, so the last entry is clip-a. The change is made on a copy, which is then
    // written back as a whole.
    listed.back().name = "";
    state->inventory().captures = listed;
    ASSERT_TRUE(state->select("clip-a"));
    const auto rows = View::historyRows(*state, dates);
    ASSERT_EQ(rows.size(), 2U);
    // Both clips have the same date, so the rows are expected in the order of the inventory.
    EXPECT_EQ(rows[0], (View::HistoryRow{"clip-b", "clip-b", dates.format(wallClock), false}));
    EXPECT_EQ(rows[1], (View::HistoryRow{"clip-a", "Untitled capture", dates.format(wallClock), true}));
    // With no save error set, the history shows the state's own error.
    state->error = "This capture is no longer available. The previous capture is still open.";
    EXPECT_EQ(View::historyError(*state), state->error.value());
}

} // namespace
