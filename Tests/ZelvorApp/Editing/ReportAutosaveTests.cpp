/*
 * Drives the report editor's autosave on a manual queue, whose time moves only when a test
 * advances it. Each test starts with one selected clip holding a note and a report, changes the
 * editing state, advances the queue and compares the files on disk with what the state reports.
 * SetUp must let the selection's own timers run out first, or they would mix with those of the
 * edits.
 */
#include "ZelvorApp/EditingFixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

constexpr const char* kReport = "report-local-2025-03-07T14-05-09Z-1A2B3C4D.md";

class ReportAutosaveTest : public EditingFixture {
protected:
    void SetUp() override {
        makeState();
        clip = listClip("clip-a", {{"intent.txt", "Note"}, {kReport, "# Report\n"}});
        ASSERT_TRUE(state->select("clip-a"));
        queue.advance(1); // whatever the selection's own assignments scheduled has run
        refreshes = 0;
    }
    // Loads through a new store each time, so the text is what is on disk and not what the editor
    // holds.
    std::string savedText() const { return ReportStore(clip.directory).load(kReport).text; }
    // The clip's files; the store's working folder records the selection, which is no save.
    static std::map<std::string, std::filesystem::file_time_type> fileTimes(const std::filesystem::path& folder) {
        std::map<std::string, std::filesystem::file_time_type> times;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) times.emplace(entry.path().filename().string(), entry.last_write_time());
        return times;
    }

    SavedCapture clip;
};

TEST_F(ReportAutosaveTest, EditsAreSavedSixHundredMillisecondsAfterTheLastChange) {
    editing().markdown = "# Report, edited\n";
    queue.advance(0.3);
    editing().intent = "Note, edited";
    // The second edit restarts the delay: 0.899 s have passed since the first edit but only 0.599
    // s since the last, so nothing is written until the next millisecond completes 0.6 s.
    queue.advance(0.599);
    EXPECT_EQ(savedText(), "# Report\n");

    queue.advance(0.001);
    EXPECT_EQ(savedText(), "# Report, edited\n");
    EXPECT_EQ(readFile(clip.directory / "intent.txt"), "Note, edited");
    EXPECT_FALSE(state->hasUnsavedChanges());
}

TEST_F(ReportAutosaveTest, NothingIsSavedWhileAReportRuns) {
    editing().markdown = "# Report, edited\n";
    editing().generating = true;
    // Longer than the 0.6 s delay, so it is the running report that holds the save back.
    queue.advance(1);
    EXPECT_EQ(savedText(), "# Report\n");
    EXPECT_TRUE(state->hasUnsavedChanges());
}

// A new state restores the selection, which goes through the autosave's
// debounce like any assignment; the save it runs finds nothing to write.
TEST_F(ReportAutosaveTest, AStateWithoutChangesWritesNothing) {
    // The old state is destroyed and the queue drained before the times are taken, so none of its
    // pending work can be mistaken for a write by the new state.
    state.reset();
    queue.runUntilIdle();
    const auto before = fileTimes(clip.directory);
    makeState();
    queue.advance(1);
    EXPECT_EQ(fileTimes(clip.directory), before);
    EXPECT_FALSE(state->hasUnsavedChanges());
    EXPECT_FALSE(editing().saveError.value());
}

TEST_F(ReportAutosaveTest, AFailedAutosaveShowsItsReason) {
    editing().markdown = "# Report, edited\n";
    // With the clip's folder gone, the save that comes due at 0.6 s has nowhere to write.
    std::filesystem::remove_all(clip.directory);
    queue.advance(0.6);
    ASSERT_TRUE(editing().saveError.value());
    EXPECT_TRUE(editing().saveError.value()->starts_with("Could not save report: "));
}

} // namespace
