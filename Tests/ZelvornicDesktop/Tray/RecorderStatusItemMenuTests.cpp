// The tray menu drawn over the real application state: its rows, texts,
// enabled states and tooltips in each state the menu distinguishes, and what
// each row does when chosen.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/TrayMenuFixture.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

using Rows = std::vector<std::string>;

// Label, two spaces and key chord make up one row text. A case where saving is not possible wraps
// it in parentheses, and with no shortcut the label keeps both trailing spaces, as
// TheShortcutRemoved expects.
constexpr const char* kShortcut = "Save last 30 seconds  Ctrl+Alt+Super+F";
// The 12 is the length the cases buffer with recordWithBuffered(12). A case with another length
// spells out its own row: 0.5 seconds buffered reads "0s available", so a part of a second does
// not count.
constexpr const char* kRunning = "(Rewind running · 12s available)";

// The tests compare the menu as a list of strings, so one comparison covers order, text and state.
// Parentheses stand for a row that cannot be chosen, braces for its tooltip, square brackets for
// its key, "▸" for a submenu with "✓" at the chosen option, and "—" for a divider. The state has
// to exist before the item is made, and later changes reach the same menu.
class TrayMenuTest : public TrayMenuFixture {
protected:
    // The review's clip date as the menu writes it for en_US in UTC.
    static std::string dated(const CaptureReview& review) {
        // Locale and zone are fixed so the expected text is the same on every machine. The review
        // must hold a capture, because the pointer is followed without a check.
        return ClipDateFormat("en_US", "UTC").format(review.capture().value()->date);
    }
};

// --- the rows in each state

struct MenuCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters and digits only; GoogleTest rejects spaces and punctuation.
    const char* name;
    // Runs after makeState() and before makeItem(), so the menu is first drawn from the arranged
    // state. It may even replace the state, as the failed registration case does.
    std::function<void(TrayMenuTest&)> arrange;
    // The whole menu from top to bottom, not a selection: a row added to the menu has to be added
    // to each case that shows it.
    Rows rows;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const MenuCase& value, std::ostream* out) { *out << value.name; }

// The parameter comes in through WithParamInterface because the fixture already brings the
// GoogleTest base class; TestWithParam would add that base a second time.
class TrayMenuRowsTest : public TrayMenuTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenuRowsTest, ShowsTheRowsOfTheState) {
    makeState();
    installWindowCallbacks();
    GetParam().arrange(*this);
    RecorderStatusItem& tray = makeItem();
    EXPECT_EQ(rows(tray.menu()), GetParam().rows);
}

// Builds the rows from the clip length to the practice guide. The middle rows go between the
// toggle and the divider: "Pause rewind" with {"Try recording again"} gives six rows, with that
// one third. tryRewind is false where a clip is being saved or a review is submitting.
Rows lengthAndRest(const char* toggle, Rows middle = {}, bool tryRewind = true) {
    // The tick is fixed at 30 seconds, so this helper fits only states with that clip length. The
    // sixty second case writes its rows out instead.
    Rows rows{"Clip length ▸ 30 seconds ✓ / 60 seconds", toggle};
    rows.insert(rows.end(), middle.begin(), middle.end());
    rows.insert(rows.end(), {"—", "Settings… [Ctrl+,]", tryRewind ? "Try rewind…" : "(Try rewind…)"});
    return rows;
}

// Keeps the order of the parts and the rows in them; an empty part adds nothing. Taking an
// initializer list lets a case mix braced rows with the named groups below.
Rows join(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Both dividers belong to the group, so the cases add none around it. The hosted tests do not use
// it, since their menu has a "Clips" row and an account row in this place.
const Rows kWindows{"—", "Open Zelvornic", "Open Clips Folder", "—"};
const Rows kQuit{"Quit Zelvornic"};

INSTANTIATE_TEST_SUITE_P(
    States, TrayMenuRowsTest,
    ::testing::Values(
        MenuCase{"PausedWithoutAServiceOnOneScreen", [](TrayMenuTest&) {},
                 join({{"(Rewind paused)", std::string("(") + kShortcut + ")", "(Save video only)"}, kWindows,
                       lengthAndRest("Resume rewind"), kQuit})},
        MenuCase{"RecordingOnTwoScreens",
                 [](TrayMenuTest& t) {
                     t.recordWithBuffered(12);
                     // The screen row depends on the displays found when the menu is drawn. The
                     // first case leaves them alone and expects no such row.
                     t.displays = t.screensWhileRecording();
                 },
                 join({{kRunning, "(Screen: HDMI-1 (main))", kShortcut, "Save video only"}, kWindows,
                       lengthAndRest("Pause rewind"), kQuit})},
        MenuCase{"AScreenNamedWithAnAmpersand",
                 [](TrayMenuTest& t) { t.displays = TrayMenuFixture::twoScreens("Dell & Co"); },
                 join({{"(Rewind paused)", "(Screen: Dell & Co (main))", std::string("(") + kShortcut + ")",
                        "(Save video only)"},
                       kWindows, lengthAndRest("Resume rewind"), kQuit})},
        MenuCase{"TheRecordedScreenGone",
                 [](TrayMenuTest& t) {
                     t.displays = TrayMenuFixture::twoScreens();
                     // The first screen stays in the list but is no longer active, which turns the
                     // row into "Selected screen unavailable" instead of removing it.
                     t.displays.displays[0].active = false;
                     t.displays.displays.push_back(t.displays.displays[1]);
                     // Gives the copy an id of its own, so that the list has two different screens
                     // besides the inactive one.
                     t.displays.displays.back().id = 63;
                 },
                 join({{"(Rewind paused)", "(Screen: Selected screen unavailable)",
                        std::string("(") + kShortcut + ")", "(Save video only)"},
                       kWindows, lengthAndRest("Resume rewind"), kQuit})},
        MenuCase{"LessThanASecondBuffered", [](TrayMenuTest& t) { t.recordWithBuffered(0.5); },
                 join({{"(Rewind running · 0s available)", std::string("(") + kShortcut + ")", "(Save video only)"},
                       kWindows, lengthAndRest("Pause rewind"), kQuit})},
        MenuCase{"AClipBeingSaved",
                 [](TrayMenuTest& t) {
                     t.recordWithBuffered(12);
                     // The gate is set before capture() so that the save is still under way when
                     // the queue runs idle. Without it the save could finish and the menu would be
                     // drawn for a different state.
                     t.engine().snapshotGate.emplace();
                     t.state->capture(false);
                     t.queue.runUntilIdle();
                 },
                 join({{kRunning, std::string("(") + kShortcut + ")", "(Save video only)"}, kWindows,
                       lengthAndRest("Pause rewind", {}, false), kQuit})},
        MenuCase{"TheShortcutRemoved",
                 [](TrayMenuTest& t) {
                     t.recordWithBuffered(12);
                     // Saving stays possible without a shortcut: both save rows remain enabled,
                     // and no "Shortcut unavailable" row appears, unlike after a failed
                     // registration.
                     t.state->hotKey().setShortcut(std::nullopt);
                 },
                 join({{kRunning, "Save last 30 seconds  ", "Save video only"}, kWindows,
                       lengthAndRest("Pause rewind"), kQuit})},
        MenuCase{"TheShortcutsRegistrationFailedAtStartUp",
                 [](TrayMenuTest& t) {
                     // The test body has already made a state whose shortcut was registered. It is
                     // dropped and its queued work run out before a second one is made.
                     t.state.reset();
                     t.queue.runUntilIdle();
                     // Has to be set before makeState(), because the registration that should fail
                     // happens while the new state starts up.
                     t.prepareGrabber = [](zelvor::test::FakeHotKeyGrabber& grabber) {
                         grabber.refusedKeys["AC04"] = 10;
                     };
                     t.makeState();
                     t.recordWithBuffered(12);
                 },
                 join({{kRunning, "Save last 30 seconds  ", "(Shortcut unavailable — choose another in Settings)",
                        "Save video only"},
                       kWindows, lengthAndRest("Pause rewind"), kQuit})},
        MenuCase{"RecordingWantedWithoutScreenAccess",
                 [](TrayMenuTest& t) {
                     // Refused before start(), so the first attempt already fails. Recording stays
                     // wanted, which is why the toggle reads "Pause rewind" and a "Try recording
                     // again" row joins it.
                     t.refuseScreenAccess();
                     t.state->start();
                     t.queue.runUntilIdle();
                 },
                 join({{"(The display is not answering)", std::string("(") + kShortcut + ")",
                        "(Save video only)"},
                       kWindows, lengthAndRest("Pause rewind", {"Try recording again"}),
                       kQuit})},
        MenuCase{"ASixtySecondClipLength", [](TrayMenuTest& t) { t.state->setLookback(60); },
                 join({{"(Rewind paused)", "(Save last 60 seconds  Ctrl+Alt+Super+F)", "(Save video only)"},
                       kWindows,
                       {"Clip length ▸ 30 seconds / 60 seconds ✓", "Resume rewind", "—", "Settings… [Ctrl+,]",
                        "Try rewind…"},
                       kQuit})},
        MenuCase{"AnUpdateWaitingWhileAClipIsSaved",
                 [](TrayMenuTest& t) {
                     t.recordWithBuffered(12);
                     // Holds the save open as in AClipBeingSaved. The restart row is therefore
                     // expected but disabled; the idle case below has the same row enabled.
                     t.engine().snapshotGate.emplace();
                     t.state->capture(false);
                     t.queue.runUntilIdle();
                     t.makeUpdater();
                     t.deferUpdate();
                 },
                 join({{kRunning, std::string("(") + kShortcut + ")", "(Save video only)"}, kWindows,
                       lengthAndRest("Pause rewind", {}, false), {"(Restart to Update)"}, kQuit})},
        MenuCase{"AnUpdateWaitingWhileIdle",
                 [](TrayMenuTest& t) {
                     // The updater comes first, since deferUpdate() needs one to leave an update
                     // waiting.
                     t.makeUpdater();
                     t.deferUpdate();
                 },
                 join({{"(Rewind paused)", std::string("(") + kShortcut + ")", "(Save video only)"}, kWindows,
                       lengthAndRest("Resume rewind"), {"Restart to Update"}, kQuit})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- drafts and reviews

TEST_F(TrayMenuTest, AnIdleOpenReviewOffersToContinueItsDraftWithTheClipsDate) {
    writeRealMovies();
    makeState();
    installWindowCallbacks();
    const auto review = reviewing(savedClip());
    ASSERT_TRUE(review);
    RecorderStatusItem& tray = makeItem();
    // Row 3 comes after the status and the two save rows. The text in braces is the tooltip, which
    // carries the clip's date.
    EXPECT_EQ(rows(tray.menu())[3], "Continue draft {Return to your note and trim from " + dated(*review) + "}");
    // Drops any calls recorded while the review opened, because the check below compares the whole
    // list of calls.
    windowCalls.clear();
    find(tray.menu(), "Continue draft")->trigger();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
}

TEST_F(TrayMenuTest, ASubmittingReviewShowsItsProgressInsteadOfTheDraft) {
    writeRealMovies();
    makeState();
    installWindowCallbacks();
    const auto review = reviewing(savedClip());
    RecorderStatusItem& tray = makeItem();
    // The item already exists here, so this checks that the menu follows the review, not just how
    // it is first drawn.
    review->setProgress("Uploading your saved video…");
    review->setSubmitting(true);
    EXPECT_EQ(rows(tray.menu()),
              join({{kRunning, kShortcut, "Save video only", "(Uploading your saved video…)", "Show progress…"},
                    kWindows, lengthAndRest("Pause rewind", {}, false), kQuit}));
    windowCalls.clear();
    find(tray.menu(), "Show progress…")->trigger();
    // The progress row leads to the same window as the draft row; only the text differs while the
    // review is submitting.
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});

    // Once submitting ends, the draft row takes back its place at index 3, although the progress
    // text was not cleared.
    review->setSubmitting(false);
    EXPECT_EQ(rows(tray.menu())[3], "Continue draft {Return to your note and trim from " + dated(*review) + "}");
}

TEST_F(TrayMenuTest, ADraftLeftOnDiskIsOfferedWithNoReviewOpenAndGoneOnceReopened) {
    writeRealMovies();
    makeState();
    installWindowCallbacks();
    const SavedCapture clip = savedClip();
    // The draft is written straight to disk without the state being told, so the captures have to
    // be refreshed and the queue run before the menu can offer it.
    writeFile(clip.directory / "review-draft.json", R"({"context":"kept","start":0,"end":2})");
    state->services().refreshCaptures();
    queue.runUntilIdle();
    RecorderStatusItem& tray = makeItem();
    // Finding the text at position 0 makes this a prefix test, so the clip's date is left out of
    // the comparison. The row itself is printed if it fails.
    ASSERT_EQ(rows(tray.menu())[3].rfind("Continue draft {Return to your note and trim from ", 0), 0u)
        << rows(tray.menu())[3];
    find(tray.menu(), "Continue draft")->trigger();
    queue.runUntilIdle();
    // Has to be an ASSERT: the next line follows the review pointer and would crash on null. The
    // review opens through the queue, which is why the queue runs first.
    ASSERT_TRUE(state->review().captureReview.value());
    EXPECT_EQ(state->review().captureReview.value()->capture().value()->id(), clip.id());
}

// --- the hosted rows

struct HostedCase {
    const char* name;
    // Gets the saved clip as well, because a report is linked to a particular clip.
    std::function<void(TrayMenuTest&, const SavedCapture&)> arrange;
    Rows hostedRows; // from the divider before the latest report to the account row
};

void PrintTo(const HostedCase& value, std::ostream* out) { *out << value.name; }

class TrayMenuHostedTest : public TrayMenuTest, public ::testing::WithParamInterface<HostedCase> {};

TEST_P(TrayMenuHostedTest, ShowsTheLatestReportAndTheAccount) {
    // Comes before makeState() so that the state is built with the service. The cases without it
    // show the plain window rows in place of the hosted ones.
    withService();
    makeState();
    installWindowCallbacks();
    const SavedCapture clip = savedClip();
    GetParam().arrange(*this, clip);
    RecorderStatusItem& tray = makeItem();
    const Rows all = rows(tray.menu());
    // The hosted rows take the place of kWindows and end with the account row, so the divider
    // after them is added here. The recorder is running with 12 seconds buffered once savedClip()
    // has returned.
    const Rows expected = join({{kRunning, kShortcut, "Save video only"}, GetParam().hostedRows, {"—"},
                                lengthAndRest("Pause rewind"), kQuit});
    EXPECT_EQ(all, expected);
}

// The account row has three texts: "Sign in for reports…" when signed out, "Reports ↗" when signed
// in and "Check connection…" while a sign-in is pending. The row that copies the report needs both
// a ready report and a signed-in account; either one alone leaves it out.
INSTANTIATE_TEST_SUITE_P(
    Hosted, TrayMenuHostedTest,
    ::testing::Values(
        HostedCase{"NoReportYetSignedOut", [](TrayMenuTest&, const SavedCapture&) {},
                   {"—", "Clips", "Open Clips Folder", "Sign in for reports…"}},
        HostedCase{"ALatestReportWhileSignedOut",
                   [](TrayMenuTest& t, const SavedCapture& c) { t.linkReport(c, "ready"); },
                   {"—", "Open latest report ↗", "—", "Clips", "Open Clips Folder", "Sign in for reports…"}},
        HostedCase{"AReadyReportWhileSignedIn",
                   [](TrayMenuTest& t, const SavedCapture& c) {
                       t.linkReport(c, "ready");
                       t.state->hosted().hostedSignedIn = true;
                   },
                   {"—", "Open latest report ↗",
                    std::string("Copy latest report for agent {") + RecorderMenuEntries::copyForAgentHelp + "}", "—",
                    "Clips", "Open Clips Folder", "Reports ↗"}},
        HostedCase{"AGeneratingReportWithItsJobLine",
                   [](TrayMenuTest& t, const SavedCapture& c) {
                       t.linkReport(c, "generating");
                       t.state->hosted().hostedSignedIn = true;
                       // The job is keyed by the clip's id, and its text becomes a disabled row
                       // above the report. The queued case sets no job and so has no such row.
                       t.state->hosted().hostedJobs = {{c.id(), "Writing your report…"}};
                   },
                   {"—", "(Writing your report…)", "Open latest report ↗", "—", "Clips", "Open Clips Folder",
                    "Reports ↗"}},
        HostedCase{"AQueuedReportSignedIn",
                   [](TrayMenuTest& t, const SavedCapture& c) {
                       t.linkReport(c, "queued");
                       t.state->hosted().hostedSignedIn = true;
                   },
                   {"—", "Open latest report ↗", "—", "Clips", "Open Clips Folder", "Reports ↗"}},
        HostedCase{"ASignInWaitingForApproval",
                   [](TrayMenuTest& t, const SavedCapture&) { t.state->hosted().hostedSessionPending = true; },
                   {"—", "Clips", "Open Clips Folder", "Check connection…"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what the rows do

struct ActionCase {
    const char* name;
    // Runs with the recorder already going and 12 seconds buffered, so a case only has to arrange
    // what differs from that.
    std::function<void(TrayMenuTest&)> arrange;
    // The text handed to find(). For a submenu option it names both levels, as in "Clip length ▸
    // 60 seconds".
    std::string row;
    // Runs after the queue is idle, so it sees the finished result of the command and not merely
    // its start.
    std::function<void(TrayMenuTest&)> check;
};

void PrintTo(const ActionCase& value, std::ostream* out) { *out << value.name; }

class TrayMenuActionTest : public TrayMenuTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(TrayMenuActionTest, CarriesOutTheRowsCommand) {
    makeState();
    installWindowCallbacks();
    recordWithBuffered(12);
    // Gives the save rows frames to write. It is set on the engine running now; a case that pauses
    // and starts again gets another engine.
    engine().snapshotResult = twoFrameSnapshot();
    GetParam().arrange(*this);
    RecorderStatusItem& tray = makeItem();
    QAction* row = find(tray.menu(), GetParam().row);
    // Stops before a missing row is triggered, and prints the rows that were there, so a changed
    // text is easy to spot.
    ASSERT_NE(row, nullptr) << ::testing::PrintToString(rows(tray.menu()));
    windowCalls.clear();
    row->trigger();
    queue.runUntilIdle();
    GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TrayMenuActionTest,
    ::testing::Values(
        ActionCase{"SaveLastSecondsSavesAClipAndOpensItsReview", [](TrayMenuTest&) {}, kShortcut,
                   [](TrayMenuTest& t) {
                       EXPECT_EQ(t.state->inventory().captures.value().size(), 1u);
                       EXPECT_TRUE(t.state->review().captureReview.value());
                   }},
        ActionCase{"SaveVideoOnlySavesAClipWithoutAReview", [](TrayMenuTest&) {}, "Save video only",
                   [](TrayMenuTest& t) {
                       EXPECT_EQ(t.state->inventory().captures.value().size(), 1u);
                       // The clip count is the same as for the row with the shortcut; only the
                       // missing review tells the two commands apart.
                       EXPECT_FALSE(t.state->review().captureReview.value());
                   }},
        ActionCase{"OpenZelvornicShowsTheMainWindow", [](TrayMenuTest&) {}, "Open Zelvornic",
                   [](TrayMenuTest& t) { EXPECT_EQ(t.windowCalls, std::vector<std::string>{"openMainWindow"}); }},
        ActionCase{"OpenClipsFolderOpensTheCapturesRoot", [](TrayMenuTest&) {}, "Open Clips Folder",
                   [](TrayMenuTest& t) {
                       EXPECT_EQ(t.desktop.openedFolders, std::vector<std::filesystem::path>{t.captureRoot});
                   }},
        ActionCase{"AClipLengthOptionSetsTheLookback", [](TrayMenuTest&) {}, "Clip length ▸ 60 seconds",
                   [](TrayMenuTest& t) {
                       EXPECT_EQ(t.state->lookback().value(), 60);
                       // The choice has to reach the stored defaults as well as the live value, or
                       // it would be lost at the next start. It is stored as a floating-point
                       // number.
                       EXPECT_EQ(t.defaults.number(AppState::clipLengthKey), 60.0);
                   }},
        ActionCase{"PauseRewindPausesTheRecorder", [](TrayMenuTest&) {}, "Pause rewind",
                   [](TrayMenuTest& t) { EXPECT_FALSE(t.state->recorder().desiredRecording().value()); }},
        ActionCase{"ResumeRewindAsksForRecording",
                   [](TrayMenuTest& t) {
                       // The toggle reads "Resume rewind" only once recording is no longer wanted,
                       // so the recorder is paused before the menu is built.
                       t.state->pause();
                       t.queue.runUntilIdle();
                   },
                   "Resume rewind",
                   [](TrayMenuTest& t) {
                       EXPECT_TRUE(t.state->recorder().desiredRecording().value());
                       // The first engine came from the test's own recordWithBuffered(); resuming
                       // adds the second instead of reusing it.
                       EXPECT_EQ(t.engines.size(), 2u) << "a new engine started";
                   }},
        ActionCase{"TryRecordingAgainStartsAgain",
                   [](TrayMenuTest& t) {
                       t.state->pause();
                       t.queue.runUntilIdle();
                       // Refused after the pause and before start(), so that the refusal meets a
                       // new attempt and not the recording already running.
                       t.refuseScreenAccess();
                       t.state->start();
                       t.queue.runUntilIdle();
                   },
                   "Try recording again",
                   [](TrayMenuTest& t) {
                       EXPECT_TRUE(t.state->recorder().desiredRecording().value());
                       // One engine from the test body, a second that was refused and a third from
                       // the row. The count is the real proof here, since recording was already
                       // wanted before the row was chosen.
                       EXPECT_EQ(t.engines.size(), 3u) << "a new engine started after the refused one";
                   }},
        ActionCase{"SettingsOpensTheSettingsWindow", [](TrayMenuTest&) {}, "Settings…",
                   [](TrayMenuTest& t) { EXPECT_EQ(t.windowCalls, std::vector<std::string>{"openPreferences"}); }},
        ActionCase{"TryRewindOpensThePracticeGuide", [](TrayMenuTest&) {}, "Try rewind…",
                   [](TrayMenuTest& t) {
                       EXPECT_EQ(t.windowCalls, std::vector<std::string>{"openRewindPractice"});
                       // The window call alone would not show that the guide has begun, so its
                       // phase is checked too.
                       EXPECT_NE(t.state->rewindPractice().phase().value(), RewindPractice::Phase::inactive);
                   }},
        ActionCase{"RestartToUpdateInstallsTheWaitingUpdate",
                   [](TrayMenuTest& t) {
                       t.makeUpdater();
                       t.deferUpdate();
                   },
                   "Restart to Update", [](TrayMenuTest& t) { EXPECT_EQ(t.installs, 1); }},
        ActionCase{"QuitAsksTheApplicationToTerminate", [](TrayMenuTest&) {}, "Quit Zelvornic",
                   [](TrayMenuTest& t) { EXPECT_EQ(t.quits, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayMenuTest, TheHostedRowsOpenTheReportTheReportsPageAndTheSignIn) {
    withService();
    makeState();
    installWindowCallbacks();
    const SavedCapture clip = savedClip();
    linkReport(clip, "ready");
    RecorderStatusItem& tray = makeItem();

    find(tray.menu(), "Open latest report ↗")->trigger();
    queue.runUntilIdle();
    // The expected address is built with the same clip and status that linkReport() was given. The
    // list must hold exactly this one page.
    EXPECT_EQ(desktop.openedReportPages, std::vector<std::string>{linkOf(clip, "ready").reportURL});

    windowCalls.clear();
    find(tray.menu(), "Sign in for reports…")->trigger();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
    EXPECT_TRUE(state->hosted().hostedSigningIn.value()) << "the sign-in has started";
    // The started sign-in is cancelled and waited for, so that its end cannot change the account
    // row after the next step sets it by hand.
    state->hosted().hostedSignInTask.cancel();
    queue.runUntil([this] { return !state->hosted().hostedSigningIn.value(); }, 10);

    state->hosted().hostedSignedIn = true;
    // Looked up afresh in the same menu: the account row has changed its text from "Sign in for
    // reports…" since the last click.
    find(tray.menu(), "Reports ↗")->trigger();
    EXPECT_EQ(desktop.openedPages, std::vector<std::string>{std::string(kServiceURL) + "/reports"});
}

TEST_F(TrayMenuTest, ChoosingARowThatChangesTheMenuRedrawsItFromInsideTheRowsOwnHandler) {
    makeState();
    recordWithBuffered(12);
    RecorderStatusItem& tray = makeItem();
    // This pointer serves for one trigger only. The redraw may replace the row, so each later step
    // finds its row again.
    QAction* pause = find(tray.menu(), "Pause rewind");
    pause->trigger(); // the redraw runs inside the row's own handler
    queue.runUntilIdle();
    EXPECT_EQ(find(tray.menu(), "Pause rewind"), nullptr);
    EXPECT_NE(find(tray.menu(), "Resume rewind"), nullptr);
    // Runs the deletions put off with deleteLater(), for all objects. A row still in use after its
    // replacement would then be gone when the next trigger runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    find(tray.menu(), "Resume rewind")->trigger();
    queue.runUntilIdle();
    EXPECT_NE(find(tray.menu(), "Pause rewind"), nullptr);
}

TEST_F(TrayMenuTest, FollowsTheStateWhileItStaysOpen) {
    makeState();
    RecorderStatusItem& tray = makeItem();
    EXPECT_EQ(rows(tray.menu())[0], "(Rewind paused)");
    recordWithBuffered(12);
    EXPECT_EQ(rows(tray.menu())[0], kRunning);
    EXPECT_EQ(rows(tray.menu())[1], kShortcut) << "saving is possible now";
    state->hotKey().setShortcut(std::nullopt);
    // No second redraw is asked for: each change to the state shows up in the menu as soon as it
    // is made.
    EXPECT_EQ(rows(tray.menu())[1], "Save last 30 seconds  ");
    displays = screensWhileRecording();
    state->setLookback(60); // any change redraws; the screens are read again with it
    EXPECT_EQ(rows(tray.menu())[1], "(Screen: HDMI-1 (main))");
}

// --- an open menu while the state changes

class OpenTrayMenuTest : public TrayMenuTest {
protected:
    // A test leaves its menu open, so the menu is hidden before the fixture takes the item apart.
    // The item may be missing if the test stopped early.
    ~OpenTrayMenuTest() override {
        if (item) item->menu().hide();
    }
    // Opens the menu, then the clip length submenu beside it. popup() returns at once, unlike
    // exec(), so each step waits until the menu is visible. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    QMenu& openWithClipLength(RecorderStatusItem& tray) {
        tray.menu().popup(QPoint(0, 0));
        EXPECT_TRUE(processEventsUntil([&] { return tray.menu().isVisible(); }, 2000));
        QMenu* length = find(tray.menu(), "Clip length")->menu();
        length->popup(QPoint(240, 0));
        EXPECT_TRUE(processEventsUntil([&] { return length->isVisible(); }, 2000));
        return *length;
    }
};

TEST_F(OpenTrayMenuTest, TheCounterChangesTheRowsInPlaceSoAnOpenSubmenuStaysAndItsChoiceTakesEffect) {
    makeState();
    recordWithBuffered(1);
    RecorderStatusItem& tray = makeItem(true);
    QMenu& length = openWithClipLength(tray);
    // Keeps the row objects themselves, so the later comparison proves that the same rows are
    // still there and not equal ones built anew.
    const QList<QAction*> drawn = tray.menu().actions();
    // Ten reports, from 2 to 11 seconds, after the 1 second buffered at the start. The last one
    // gives the "11s available" expected below.
    for (int second = 2; second <= 11; ++second) {
        reportBuffered(second);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(rows(tray.menu())[0], "(Rewind running · 11s available)");
    EXPECT_EQ(tray.menu().actions(), drawn) << "no row was replaced";
    EXPECT_TRUE(length.isVisible());
    EXPECT_TRUE(tray.menu().isVisible());

    // Choosing the option changes the save row and the tick but not the number of rows, so the
    // rows can still be updated in place.
    find(tray.menu(), "Clip length ▸ 60 seconds")->trigger();
    queue.runUntilIdle();
    EXPECT_EQ(state->lookback().value(), 60);
    EXPECT_EQ(rows(tray.menu())[1], "Save last 60 seconds  Ctrl+Alt+Super+F");
    const Rows chosen = rows(tray.menu());
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), "Clip length ▸ 30 seconds / 60 seconds ✓"), chosen.end());
    EXPECT_EQ(tray.menu().actions(), drawn);
}

TEST_F(OpenTrayMenuTest, RowsThatComeOrGoWaitUntilTheMenuCloses) {
    makeState();
    recordWithBuffered(12);
    RecorderStatusItem& tray = makeItem(true);
    openWithClipLength(tray);
    const Rows before = rows(tray.menu());
    displays = screensWhileRecording();
    state->setLookback(60); // the screens are read again: a "Screen: " row comes
    QCoreApplication::processEvents();
    // The whole list has to match, texts included: the save row still says 30 seconds although the
    // clip length is already 60.
    EXPECT_EQ(rows(tray.menu()), before) << "the open menu is not built again";
    tray.menu().hide();
    // The rebuild may come only once events are processed after the menu closes, hence the wait.
    // Exactly one row is added, the one for the screen.
    ASSERT_TRUE(processEventsUntil([&] { return rows(tray.menu()).size() == before.size() + 1; }, 2000));
    EXPECT_EQ(rows(tray.menu())[1], "(Screen: HDMI-1 (main))");
    EXPECT_EQ(rows(tray.menu())[2], "Save last 60 seconds  Ctrl+Alt+Super+F");
}

} // namespace
