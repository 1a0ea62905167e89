// The menu's rows as values over the real application state: what they
// follow, the screens line, and the commands that read their target again
// when chosen.

#include "Support/ClipFixture.hpp"
#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/Menu/RecorderMenuEntries.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;
using Command = RecorderMenuCommand;

namespace {

// Builds the menu rows over a real application state and counts how often they report a change or
// ask to quit. Members are destroyed in reverse order, so entries goes before the updater it
// refers to, and the base fixture's state outlives both.
class RecorderMenuEntriesTest : public AppStateFixture {
protected:
    // The state has to exist first, because the entries are built over a reference to it. A fixed
    // locale and time zone keep dates in the rows the same on every machine.
    RecorderMenuEntries& makeEntries() {
        makeState();
        installWindowCallbacks();
        RecorderMenuEntries::Options options;
        options.changed = [this] { ++changes; };
        options.quit = [this] { ++quits; };
        options.dates = ClipDateFormat("en_US", "UTC");
        entries = std::make_unique<RecorderMenuEntries>(*state, updater, std::move(options));
        return *entries;
    }
    // A real three-second clip saved by the state, listed by the inventory.
    SavedCapture savedClip() {
        writeRealMovies();
        recordWithBuffered(12);
        // The engine's answer must be in place before capture is called, and the new clip is read
        // from the inventory only after the queue has run dry.
        engine().snapshotResult = twoFrameSnapshot();
        state->capture(false);
        queue.runUntilIdle();
        return state->inventory().captures.value().at(0);
    }
    // Builds the menu afresh on each call, so the titles reflect the state at that moment. The
    // display list is empty, so no screens line is among them.
    std::vector<std::string> titles() const {
        std::vector<std::string> shown;
        for (const RecorderMenuEntry& entry : entries->menu({})) shown.push_back(entry.title);
        return shown;
    }
    bool shows(const std::string& title) const {
        const auto all = titles();
        return std::find(all.begin(), all.end(), title) != all.end();
    }

    // Declared before entries because makeEntries hands it over by reference.
    MacUpdater updater{[] { return true; }, [](MacUpdateEvent) {}, MacUpdater::Options{}};
    std::unique_ptr<RecorderMenuEntries> entries;
    int changes = 0;
    int quits = 0;
};

// Subscribing to an observable value delivers its current value at once. The count of zero right
// after makeEntries shows that those first deliveries are not passed on as changes.
TEST_F(RecorderMenuEntriesTest, TellsOfEachChangeItReadsButNotOfItsOwnSubscribing) {
    makeEntries();
    EXPECT_EQ(changes, 0);
    recordWithBuffered(12);
    EXPECT_GT(changes, 0) << "the recorder";
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { state->setLookback(60); },
             [&] { state->hotKey().setShortcut(std::nullopt); },
             [&] { state->hosted().hostedSignedIn = true; },
             [&] { state->hosted().hostedJobs = std::map<std::string, std::string>{{"a", "Writing your report…"}}; },
             [&] { state->rewindPractice().begin(false); },
         }) {
        // The count is taken again for each step, so every source has to report for itself and an
        // earlier change cannot stand in for it. Only growth is checked, since one step may report
        // more than once.
        const int before = changes;
        change();
        EXPECT_GT(changes, before);
    }
}

TEST_F(RecorderMenuEntriesTest, FollowsTheOpenReviewUntilItIsReplaced) {
    makeEntries();
    const SavedCapture clip = savedClip();
    state->reviewCapture(clip);
    queue.runUntilIdle();
    // This copy is still needed after the state's pointer is set to null below, when the test goes
    // on driving the old review.
    const auto review = state->review().captureReview.value();
    ASSERT_TRUE(review);
    int before = changes;
    review->setProgress("Uploading your saved video…");
    review->setSubmitting(true);
    EXPECT_GT(changes, before);
    EXPECT_TRUE(shows("Uploading your saved video…"));
    EXPECT_TRUE(shows(CaptureReviewProgressMenu::showProgressTitle));
    EXPECT_FALSE(shows("Continue draft"));

    state->review().captureReview = nullptr;
    // Read only after the review is replaced, because the replacement may itself count as a
    // change.
    before = changes;
    review->setProgress("Writing your report…");
    review->setSubmitting(false);
    EXPECT_EQ(changes, before) << "a review no longer open is not followed";
    EXPECT_FALSE(shows(CaptureReviewProgressMenu::showProgressTitle));
}

TEST_F(RecorderMenuEntriesTest, ContinueDraftDoesNothingOnceTheDraftIsNoLongerResumable) {
    RecorderMenuEntries& menu = makeEntries();
    const SavedCapture clip = savedClip();
    // The draft is written straight to disk, so the inventory does not know of it until
    // refreshCaptures has run and the queue is idle. Only then can the "Continue draft" row
    // appear.
    writeFile(clip.directory / "review-draft.json", R"({"context":"kept","start":0,"end":2})");
    state->services().refreshCaptures();
    queue.runUntilIdle();
    ASSERT_TRUE(shows("Continue draft"));
    HostedCaptureLink link;
    link.captureID = clip.id();
    link.status = "queued";
    state->hosted().hostedLinks = {{clip.id(), link}}; // the clip went to the service meanwhile
    // Forgets the window calls made while setting up, so the check at the end covers only what the
    // command does.
    windowCalls.clear();
    menu.perform(Command::continueDraft);
    queue.runUntilIdle();
    EXPECT_FALSE(state->review().captureReview.value());
    EXPECT_TRUE(windowCalls.empty());
}

TEST_F(RecorderMenuEntriesTest, ThePauseRowReadsTheIntentAgainWhenChosen) {
    RecorderMenuEntries& menu = makeEntries();
    recordWithBuffered(12);
    ASSERT_TRUE(shows("Pause rewind"));
    state->pause(); // paused elsewhere while the menu showed "Pause rewind"
    queue.runUntilIdle();
    menu.perform(Command::toggleRecording);
    // Either sign counts as resuming: a start that has been requested, or a recorder that already
    // wants to record.
    EXPECT_TRUE(state->recording().startRequested.value() || state->recorder().desiredRecording().value())
        << "the row resumes, as the state now asks";
}

// Each entry in active is one attached display, the first being the main one. The line field says
// whether the second row must name the recorded screen.
struct ScreensCase {
    const char* name;
    std::vector<bool> active;
    bool line;
};

void PrintTo(const ScreensCase& value, std::ostream* out) { *out << value.name; }

// The fixture already derives from the GoogleTest base class, so parameters come in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class RecorderMenuScreensTest : public RecorderMenuEntriesTest, public ::testing::WithParamInterface<ScreensCase> {};

TEST_P(RecorderMenuScreensTest, NamesTheRecordedScreenOnlyWithTwoOrMoreAttached) {
    makeEntries();
    DisplayList displays;
    // Ids count up from 70, so the first display is "HDMI-70" and matches mainDisplayID below; a
    // second one becomes "HDMI-71".
    std::uint32_t id = 70;
    for (const bool active : GetParam().active) {
        DisplayInfo display;
        display.id = id++;
        display.name = "HDMI-" + std::to_string(display.id);
        display.connected = true;
        display.active = active;
        displays.displays.push_back(display);
    }
    displays.mainDisplayID = 70;
    const auto rows = entries->menu(displays);
    // The second row is there in every case; without a screens line it simply holds another title.
    // Comparing the match with the expected flag lets one check serve both outcomes.
    EXPECT_EQ(rows.at(1).title == "Screen: HDMI-70 (main)", GetParam().line) << rows.at(1).title;
}

// In OneScreenAndOneSwitchedOff both displays are connected but only one is active, so a display
// that is off does not count towards the two that are needed.
INSTANTIATE_TEST_SUITE_P(Screens, RecorderMenuScreensTest,
                         ::testing::Values(ScreensCase{"OneScreen", {true}, false},
                                           ScreensCase{"TwoScreens", {true, true}, true},
                                           ScreensCase{"OneScreenAndOneSwitchedOff", {true, false}, false},
                                           ScreensCase{"ThreeScreens", {true, true, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderMenuEntriesTest, AnUpdateFoundButNotDownloadedIsOfferedWhereRestartToUpdateStands) {
    RecorderMenuEntries& menu = makeEntries();
    EXPECT_FALSE(shows("Install Update 2.0…"));
    // An automatic check finds version 2.0 with automatic downloads off.
    updater.updaterMayCheckForUpdates();
    // These calls play the part of an automatic check: permission, the version found, then the end
    // of the cycle. No request from the user comes before them, which is why no message may
    // appear.
    updater.updaterDidFindValidUpdate(UpdateItem{"2.0", 2, "https://updates.example/2.0.tar.gz", 10, {}});
    updater.updaterDidFinishUpdateCycle();
    EXPECT_EQ(updater.message().value(), std::nullopt) << "nobody asked: only the menus offer it";
    ASSERT_TRUE(shows("Install Update 2.0…"));
    const auto all = titles();
    // The ASSERT above guarantees that find hits the update row, so adding one moves from it to
    // the row that follows.
    EXPECT_EQ(*(std::find(all.begin(), all.end(), "Install Update 2.0…") + 1), "Quit Zelvornic");
    EXPECT_EQ(menu.updateCommands().front().title, "Install Update 2.0…");

    menu.perform(Command::offerUpdate);
    ASSERT_TRUE(updater.message().value());
    EXPECT_EQ(updater.message().value()->title, "Zelvornic 2.0 is available");
    EXPECT_EQ(updater.message().value()->buttons, (std::vector<std::string>{"Install and Relaunch", "Later"}));
    // Buttons are numbered from zero in the order listed above, so 1 is "Later".
    updater.answerMessage(1);
    EXPECT_EQ(updater.message().value(), std::nullopt);
    EXPECT_TRUE(shows("Install Update 2.0…")) << "Later keeps the offer";
}

// Builds its own menu instead of using makeEntries, because showPreferences has to be set in the
// options. The command from settingsCommand must reach that callback and leave windowCalls empty,
// while Command::openSettings goes through the state and is recorded there.
TEST_F(RecorderMenuEntriesTest, TheSettingsCommandGroupCallsTheApplicationsOpenerNotTheStates) {
    int shown = 0;
    makeState();
    installWindowCallbacks();
    RecorderMenuEntries::Options options;
    options.showPreferences = [&] { ++shown; };
    RecorderMenuEntries menu(*state, updater, std::move(options));
    EXPECT_EQ(menu.settingsCommand().keyEquivalent, "Ctrl+,");
    menu.perform(menu.settingsCommand().command);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(windowCalls.empty());
    menu.perform(Command::openSettings);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openPreferences"});
}

// --- the same rows, for a drawn menu that changes in place

struct SameRowsCase {
    const char* name;
    std::vector<RecorderMenuEntry> next;
    bool same;
};

void PrintTo(const SameRowsCase& value, std::ostream* out) { *out << value.name; }

class SameRowsTest : public ::testing::TestWithParam<SameRowsCase> {};

// The helpers below change rows by position: 0 is the status, 1 the save button, 2 the divider, 3
// the clip length and 4 the toggle. Moving a row here means adjusting their indexes too.
std::vector<RecorderMenuEntry> drawnRows(std::string status = "Rewind running · 3s available",
                                         std::string toggle = "Pause rewind", bool canSave = true,
                                         bool sixtySelected = false) {
    RecorderMenuEntry length = RecorderMenuEntry::button("Clip length", Command::setLookback);
    length.kind = RecorderMenuEntry::Kind::choice;
    // One flag drives both options, so exactly one of them is selected.
    length.options = {{"30 seconds", 30, !sixtySelected}, {"60 seconds", 60, sixtySelected}};
    return {RecorderMenuEntry::text(std::move(status)),
            RecorderMenuEntry::button("Save last 30 seconds  ", Command::saveClip, canSave),
            RecorderMenuEntry::divider(), std::move(length),
            RecorderMenuEntry::button(std::move(toggle), Command::toggleRecording)};
}

TEST_P(SameRowsTest, OnlyTextsAndStatesMayDiffer) {
    EXPECT_EQ(sameRows(drawnRows(), GetParam().next), GetParam().same);
}

std::vector<RecorderMenuEntry> withExtraRow() {
    auto rows = drawnRows();
    rows.insert(rows.begin() + 1, RecorderMenuEntry::text("Screen: HDMI-1 (main)"));
    return rows;
}
std::vector<RecorderMenuEntry> withoutLastRow() {
    auto rows = drawnRows();
    rows.pop_back();
    return rows;
}
// The row stays a button in the same place, but it now carries another command, so a new title
// alone would not make the drawn row right.
std::vector<RecorderMenuEntry> withOtherCommand() {
    auto rows = drawnRows();
    rows[4] = RecorderMenuEntry::button("Try recording again", Command::retryRecording);
    return rows;
}
// The second option's value goes from 60 to 90 while its title still reads "60 seconds", so this
// case fails if only titles are compared.
std::vector<RecorderMenuEntry> withOtherOptions() {
    auto rows = drawnRows();
    rows[3].options[1].value = 90;
    return rows;
}

// TheToggleTurns changes the status, the toggle's title and whether saving is enabled, and still
// counts as the same rows. TheChoiceMoves changes only which length is selected.
INSTANTIATE_TEST_SUITE_P(
    Rows, SameRowsTest,
    ::testing::Values(SameRowsCase{"TheCounterTicks", drawnRows("Rewind running · 4s available"), true},
                      SameRowsCase{"TheToggleTurns", drawnRows("Rewind paused", "Resume rewind", false), true},
                      SameRowsCase{"TheChoiceMoves", drawnRows("Rewind running · 3s available", "Pause rewind", true, true),
                                   true},
                      SameRowsCase{"ARowComes", withExtraRow(), false},
                      SameRowsCase{"ARowGoes", withoutLastRow(), false},
                      SameRowsCase{"AnotherCommandInItsPlace", withOtherCommand(), false},
                      SameRowsCase{"OtherOptions", withOtherOptions(), false}),
    [](const auto& info) { return info.param.name; });

} // namespace
