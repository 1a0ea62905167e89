/*
 * Checks how the editor moves between clips and reports without losing what was typed. Selecting a
 * clip or a report first saves pending edits and then loads the new content, and a failed save
 * leaves everything where it was. Notes go to intent.txt in the clip's folder, while edits to an
 * existing report go to a working copy, so the report file keeps its first text. Tests build clips
 * on disk, change the editor's values directly, and compare the state with the files.
 */
#include "ZelvorApp/EditingFixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Written in this order; the newer one also has the greater name, which
// breaks a tie of equal creation times the same way.
constexpr const char* kOlder = "report-cloud-2025-03-07T14-05-09Z-1A2B3C4D.md";
constexpr const char* kNewer = "report-local-2025-03-08T09-00-00Z-5E6F7A8B.md";

class ReportSelectionTest : public EditingFixture {
protected:
    void SetUp() override { makeState(); }

    // Lists the clip without selecting it, so that a test can still change its files or remembered
    // report. The older report is written by listClip and the newer one after it.
    SavedCapture clipWithTwoReports(const std::string& id = "clip-a") {
        auto clip = listClip(id, {{"intent.txt", "The export button did nothing"}, {kOlder, "# Older\n"}});
        writeFile(clip.directory / kNewer, "# Newer\n");
        return clip;
    }
};

TEST_F(ReportSelectionTest, SelectingAClipShowsItsNoteItsReportsAndTheReportItHadSelected) {
    const auto clip = clipWithTwoReports();
    // Remembers the report that would not be shown by default, so the checks below can tell memory
    // from the default.
    ReportStore(clip.directory).select(kOlder);
    // Stale texts are planted here to show that a successful selection clears both.
    state->message = "Old news";
    state->error = std::string("Old error");

    ASSERT_TRUE(state->select("clip-a"));

    EXPECT_EQ(editing().selectedID.value(), "clip-a");
    EXPECT_EQ(defaults.string(AppState::selectedCaptureIDKey), "clip-a");
    EXPECT_EQ(editing().intent.value(), "The export button did nothing");
    EXPECT_EQ(editing().savedIntent, "The export button did nothing");
    EXPECT_EQ(editing().reportEntries.value().size(), 2U);
    EXPECT_EQ(editing().selectedReportID.value(), kOlder);
    EXPECT_EQ(editing().markdown.value(), "# Older\n");
    // No working copy exists yet, so the editable text and the original are the same and nothing
    // counts as unsaved.
    EXPECT_EQ(editing().originalMarkdown.value(), "# Older\n");
    EXPECT_FALSE(state->hasUnsavedChanges());
    EXPECT_TRUE(editing().player.value());
    EXPECT_EQ(state->error.value(), std::nullopt);
    EXPECT_EQ(state->message.value(), "");
}

TEST_F(ReportSelectionTest, WithoutARememberedSelectionTheFirstListedReportIsShown) {
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    // With this fixture that is the newer report, as the tests that start from its text rely on.
    EXPECT_EQ(editing().selectedReportID.value(), editing().reportEntries.value().front().id);
}

TEST_F(ReportSelectionTest, AClipWithoutReportsShowsAnEmptyEditorAndTypedTextBecomesAManualReport) {
    const auto clip = listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    EXPECT_TRUE(editing().reportEntries.value().empty());
    EXPECT_EQ(editing().markdown.value(), "");

    editing().markdown = "# What I saw\n";
    // No report is selected, so saving has to create a file and choose its name. It is then
    // selected like any other report.
    ASSERT_TRUE(state->saveReport());

    ASSERT_EQ(editing().reportEntries.value().size(), 1U);
    EXPECT_EQ(editing().reportEntries.value().front().kind, ReportKind::manual);
    EXPECT_EQ(editing().selectedReportID.value(), editing().reportEntries.value().front().id);
    EXPECT_EQ(readFile(clip.directory / *editing().selectedReportID.value()), "# What I saw\n");
    // A new report changes what the inventory has to show, so it is refreshed. Saving a working
    // copy does not do this.
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(state->hasUnsavedChanges());
}

TEST_F(ReportSelectionTest, ClearingTheTextOfAnUnsavedNewReportSavesNothing) {
    const auto clip = listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    editing().markdown = "draft";
    // Back at the empty text the editor started with, so there is nothing to save and no empty
    // report is created.
    editing().markdown = "";

    EXPECT_TRUE(state->saveReport());
    EXPECT_TRUE(ReportStore(clip.directory).list().empty());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ReportSelectionTest, AClipNoLongerListedLeavesThePreviousOneOpen) {
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));

    // The lookup fails before anything is replaced, which is why the clip and text of the earlier
    // selection are still there below.
    EXPECT_FALSE(state->select("clip-gone"));
    EXPECT_EQ(state->error.value(), "This capture is no longer available. The previous capture is still open.");
    EXPECT_EQ(editing().selectedID.value(), "clip-a");
    EXPECT_EQ(editing().markdown.value(), "# Newer\n");
}

TEST_F(ReportSelectionTest, SelectingTheSelectedClipAgainSavesTheEditsThenRereadsEverything) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    editing().markdown = "# Newer, edited\n";
    editing().intent = "Edited note";

    // Saving has to come before rereading, or the old files would overwrite the edits in the
    // editor.
    ASSERT_TRUE(state->select("clip-a"));
    EXPECT_EQ(editing().markdown.value(), "# Newer, edited\n");
    // The original still comes from the report file, while the shown text comes from the working
    // copy that was just saved.
    EXPECT_EQ(editing().originalMarkdown.value(), "# Newer\n");
    EXPECT_EQ(editing().intent.value(), "Edited note");
    EXPECT_EQ(readFile(clip.directory / "intent.txt"), "Edited note");
    EXPECT_FALSE(state->hasUnsavedChanges());
}

TEST_F(ReportSelectionTest, EditsThatCannotBeSavedKeepTheClipAndSayWhy) {
    const auto clip = clipWithTwoReports();
    listClip("clip-b");
    ASSERT_TRUE(state->select("clip-a"));
    editing().intent = "A note that cannot be written";
    // The changed note now has nowhere to go, so the save that precedes the switch must fail.
    // Moving to clip-b regardless would lose it.
    fs::remove_all(clip.directory); // the folder went away under the editor

    EXPECT_FALSE(state->select("clip-b"));
    EXPECT_EQ(editing().selectedID.value(), "clip-a");
    ASSERT_TRUE(editing().saveError.value());
    EXPECT_TRUE(editing().saveError.value()->starts_with("Could not save report: ")) << *editing().saveError.value();
}

TEST_F(ReportSelectionTest, NothingCanBeSelectedWhileTheStateIsBusy) {
    clipWithTwoReports();
    // Set by hand, with no engine running, because the flag alone has to block the selection.
    editing().generating = true;
    EXPECT_FALSE(state->select("clip-a"));
    EXPECT_EQ(editing().selectedID.value(), std::nullopt);
}

TEST_F(ReportSelectionTest, WithAHostedServiceNoPlayerIsMade) {
    state.reset();
    // The service address is set before the state is built again, and its presence alone turns the
    // player off.
    bundle.serviceURL = "https://reports.example.com";
    makeState();
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    EXPECT_FALSE(editing().player.value());
}

TEST_F(ReportSelectionTest, AReportTheStoreCannotOpenLeavesTheClipSelectedWithTheReason) {
    const auto clip = clipWithTwoReports();
    ReportStore(clip.directory).select(kOlder);
    // The report is remembered while it is a regular file and replaced by a link afterwards, so
    // the failure comes when it is opened.
    fs::remove(clip.directory / kOlder);
    fs::create_symlink(clip.directory / kNewer, clip.directory / kOlder);

    // True although the report did not open, because the result speaks for the clip. The report's
    // failure is told through error.
    EXPECT_TRUE(state->select("clip-a"));
    EXPECT_EQ(editing().selectedID.value(), "clip-a");
    ASSERT_TRUE(state->error.value());
    EXPECT_TRUE(state->error.value()->starts_with("Could not open the report: ")) << *state->error.value();
}

TEST_F(ReportSelectionTest, AReportLargerThanTheCapIsNotReadAndSaysItIsTooLarge) {
    const auto clip = clipWithTwoReports();
    ReportStore(clip.directory).select(kOlder);
    // The remembered report is one byte over the cap and the other exactly at it, so together they
    // fix the limit as inclusive.
    writeFile(clip.directory / kOlder, std::string(ReportEditing::maximumReportBytes + 1, 'x'));
    writeFile(clip.directory / kNewer, std::string(ReportEditing::maximumReportBytes, 'y'));

    EXPECT_TRUE(state->select("clip-a"));
    EXPECT_EQ(state->error.value(), std::optional<std::string>("Could not open the report: This report is too large to open."));
    EXPECT_TRUE(editing().markdown.value().empty());

    // Also shows that a report which failed to open does not block a switch to another.
    EXPECT_TRUE(state->selectReport(kNewer)); // at the cap it opens
    EXPECT_EQ(editing().markdown.value().size(), ReportEditing::maximumReportBytes);
}

TEST_F(ReportSelectionTest, ANoteThatIsNotARegularFileReadsAsNoNoteWithoutWaiting) {
    const auto clip = listClip("clip-a");
    // A plain open of a FIFO for reading waits for a writer. If the note were opened that way,
    // select would hang.
    ASSERT_EQ(::mkfifo((clip.directory / "intent.txt").c_str(), 0600), 0);
    ASSERT_TRUE(state->select("clip-a")); // a FIFO nobody writes to must not hold the editor
    EXPECT_EQ(editing().intent.value(), "");

    const auto other = listClip("clip-b", {{"elsewhere.txt", "Not this clip's note"}});
    // The link leads to a readable text, so an empty note shows that links are not followed.
    fs::create_symlink(other.directory / "elsewhere.txt", other.directory / "intent.txt");
    ASSERT_TRUE(state->select("clip-b"));
    EXPECT_EQ(editing().intent.value(), "");
}

TEST_F(ReportSelectionTest, ANoteChangeAloneWritesTheNoteAndRefreshesTheInventory) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    editing().intent = "A new note";

    EXPECT_TRUE(state->saveReport());
    EXPECT_EQ(readFile(clip.directory / "intent.txt"), "A new note");
    EXPECT_EQ(refreshes, 1);
    // The report's text did not change, so no working copy may appear for it.
    EXPECT_FALSE(fs::exists(clip.directory / "working" / kNewer));
}

TEST_F(ReportSelectionTest, AReportChangeAloneWritesItsWorkingCopyWithoutRefreshingTheInventory) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    editing().markdown = "# Newer, edited\n";

    EXPECT_TRUE(state->saveReport());
    // load prefers the working copy, while the next line reads the report file itself and finds it
    // unchanged.
    EXPECT_EQ(ReportStore(clip.directory).load(kNewer).text, "# Newer, edited\n");
    EXPECT_EQ(readFile(clip.directory / kNewer), "# Newer\n");
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(editing().savedMarkdown, "# Newer, edited\n");
}

TEST_F(ReportSelectionTest, SavingWithNoClipSelectedWritesNothingAndSucceeds) {
    // The note differs from the saved one, but with no clip there is no folder to write to. Saving
    // still counts as a success, so callers can go on.
    editing().intent = "Nobody's note";
    EXPECT_TRUE(state->saveReport());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ReportSelectionTest, SwitchingReportsSavesTheEditsAndShowsTheOtherReport) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    editing().markdown = "# Newer, edited\n";
    state->message = "Something earlier";

    ASSERT_TRUE(state->selectReport(kOlder));
    EXPECT_EQ(editing().selectedReportID.value(), kOlder);
    EXPECT_EQ(editing().markdown.value(), "# Older\n");
    EXPECT_EQ(ReportStore(clip.directory).load(kNewer).text, "# Newer, edited\n");
    // The choice is stored with the clip, so selecting the clip again later brings this report
    // back.
    EXPECT_EQ(ReportStore(clip.directory).selectedID(), kOlder);
    EXPECT_EQ(state->message.value(), "");
}

TEST_F(ReportSelectionTest, ASwitchThatFailsSaysWhyAndKeepsTheShownReport) {
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    EXPECT_FALSE(state->selectReport("report-local-missing.md"));
    ASSERT_TRUE(state->error.value());
    EXPECT_TRUE(state->error.value()->starts_with("Could not switch reports: ")) << *state->error.value();
    // The shown report is replaced after the new one has loaded, so a missing file leaves the
    // editor as it was.
    EXPECT_EQ(editing().selectedReportID.value(), kNewer);
}

TEST_F(ReportSelectionTest, NoSwitchWithoutAClipOrWhileBusy) {
    // Tried before any clip is selected. The second attempt has a clip but is stopped by the busy
    // flag.
    EXPECT_FALSE(state->selectReport(kOlder));
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    editing().generating = true;
    EXPECT_FALSE(state->selectReport(kOlder));
    EXPECT_EQ(editing().selectedReportID.value(), kNewer);
}

TEST_F(ReportSelectionTest, TheNoteIsAskedForInAnAlertAndSavedOnSave) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    // The answer has to be queued before editContext, which asks and handles the reply within the
    // one call. 0 is the position of Save among the buttons and 1 that of Cancel.
    desktop.alertAnswers.push_back({0, "Exporting failed after I renamed it"});

    state->editContext();

    ASSERT_EQ(desktop.alerts.size(), 1U);
    EXPECT_EQ(desktop.alerts.front(), (Alert{"What were you trying to do?", "Optional context for the next report.",
                                             {"Save", "Cancel"}, Alert::TextField{"The export button did nothing", 360, 24}}));
    EXPECT_EQ(editing().intent.value(), "Exporting failed after I renamed it");
    EXPECT_EQ(readFile(clip.directory / "intent.txt"), "Exporting failed after I renamed it");
}

TEST_F(ReportSelectionTest, CancellingTheNoteAlertChangesNothing) {
    const auto clip = clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    // Carries a text along with Cancel, to show that the button decides and the typed text is
    // dropped.
    desktop.alertAnswers.push_back({1, "Not this"});

    state->editContext();
    EXPECT_EQ(editing().intent.value(), "The export button did nothing");
    EXPECT_EQ(readFile(clip.directory / "intent.txt"), "The export button did nothing");
}

TEST_F(ReportSelectionTest, NoNoteAlertWithoutAClipOrWhileBusy) {
    state->editContext();
    clipWithTwoReports();
    ASSERT_TRUE(state->select("clip-a"));
    state->sharing().sharing = true;
    state->editContext();
    // Checked once for both calls, the first without a clip and the second while sharing.
    EXPECT_TRUE(desktop.alerts.empty());
}

} // namespace
