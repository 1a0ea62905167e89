// The clip list's rules over a real state with a hosted service: the search,
// the attention banner, the connection notice, the empty state's hint, the
// arrow keys and Return, and what each row says, offers and runs.

#include "ZelvorApp/ClipListFixture.hpp"
#include "Support/CaseNames.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Command = ClipList::Command;
using Button = ClipList::Row::Button;

// Common base of the plain tests and the parameterised suites below, so they all work on the same
// three clips.
class ClipListRules : public ClipListFixture {
protected:
    // "checkout": a named clip with a hosted title and a ready report;
    // "unnamed": neither; "login": named, in January.
    void listThree() {
        // Newest first: January 2027, then December 26 and 25, 2026. The expected orders in the
        // tests below rely on this sequence.
        listClips({{"login", "Login loop", january(3)},
                   {"checkout", "Checkout crash", december(26)},
                   {"unnamed", "", december(25)}});
        // From here on the clip is titled by this text without its asterisks, and "Checkout crash"
        // no longer counts for the search.
        giveTitle("checkout", "**Totals** are wrong");
        giveStatus("checkout", "ready");
    }
};

// --- search ---

struct SearchCase {
    const char* query;
    // Ids in list order; the comparison is exact, so a wrong order fails as well as a wrong set.
    std::vector<std::string> visible;
};
// GoogleTest finds this by argument type and prints the query in failure messages instead of the
// struct's raw bytes.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << '"' << c.query << '"'; }

class ClipSearch : public ClipListRules, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ClipSearch, ShowsTheClipsWhoseTitleOrDateContainsTheText) {
    makeSignedInState();
    listThree();
    EXPECT_EQ(ids(clipList().visibleClips(GetParam().query)), GetParam().visible);
}

// Queries are trimmed and matched regardless of case: " Dec 2" becomes "Dec 2", which is part of
// both "Dec 26" and "Dec 25". Test names must be unique and free of spaces and punctuation, so
// they go through identifierFrom.
INSTANTIATE_TEST_SUITE_P(
    ClipListRules, ClipSearch,
    ::testing::Values(SearchCase{"", {"login", "checkout", "unnamed"}},
                      SearchCase{"  \n\t ", {"login", "checkout", "unnamed"}},
                      // The untitled clip's title begins "Clip from ".
                      SearchCase{"clip", {"unnamed"}},
                      // The hosted title without its Markdown marks, ignoring case.
                      SearchCase{"TOTALS ARE", {"checkout"}},
                      SearchCase{"**Totals", {}},
                      // The name is not searched once a hosted title replaces it.
                      SearchCase{"checkout", {}},
                      // A month of the date text, whatever the titles say.
                      SearchCase{"jan", {"login"}},
                      SearchCase{" Dec 2", {"checkout", "unnamed"}},
                      // The status line is not searched.
                      SearchCase{"Report ready", {}},
                      SearchCase{"Saved on", {}}),
    [](const auto& info) { return test::identifierFrom(info.param.query); });

// --- attention ---

TEST_F(ClipListRules, TheBannerCountsEveryClipThatNeedsAttentionWhateverTheSearch) {
    makeSignedInState();
    listThree();
    // One list object serves the whole test. It answers from the current state at each call, so
    // the changes made below show without building it again.
    ClipList list = clipList();
    EXPECT_THAT(list.attentionClips(), IsEmpty());
    giveStatus("login", "failed");
    EXPECT_THAT(ids(list.attentionClips()), ElementsAre("login"));
    EXPECT_EQ(ClipList::attentionBannerText(list.attentionClips().size()), "1 report needs attention");
    // A remembered failure is enough by itself: this clip has no report status at all.
    markFailed("unnamed");
    EXPECT_THAT(ids(list.attentionClips()), ElementsAre("login", "unnamed"));
    EXPECT_EQ(ClipList::attentionBannerText(2), "2 reports need attention");
    // A ready report never needs attention, even with a remembered failure.
    markFailed("checkout");
    EXPECT_THAT(ids(list.attentionClips()), ElementsAre("login", "unnamed"));
    // The search leaves one clip visible, and it is not one of the two that need attention.
    EXPECT_THAT(list.visibleClips("Totals"), ::testing::SizeIs(1));
}

TEST_F(ClipListRules, ShowSelectsTheFirstClipThatNeedsAttention) {
    makeSignedInState();
    listThree();
    // An upload status with no upload running counts as unfinished and so needs attention. Login
    // and checkout are both ready, which makes the last clip in the list the first match.
    giveStatus("unnamed", "uploading");
    giveStatus("login", "ready");
    ClipList list = clipList();
    const auto shown = list.showAttention();
    // Runs the work that was queued, so that the selection is read after everything has settled.
    queue.runUntilIdle();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id(), "unnamed");
    EXPECT_EQ(state->editing().selectedID.value(), "unnamed");
}

// --- the connection notice ---

struct Session {
    // The cases below fill these by position, in the order restoring, signingIn, offline, pending.
    // A field added in between would shift their values.
    bool restoring = false;
    bool signingIn = false;
    bool offline = false;
    bool pending = false;
};
struct NoticeCase {
    const char* name;
    Session session;
    const char* title;
    const char* button;
    bool enabled;
    bool newSignIn;
};
void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class TheConnectionNotice : public ClipListRules, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(TheConnectionNotice, FollowsTheSessionFlags) {
    // Launched without signing in, because a signed-in state has no connection notice.
    launch();
    const NoticeCase& c = GetParam();
    hosted().hostedRestoringSession = c.session.restoring;
    hosted().hostedSigningIn = c.session.signingIn;
    hosted().hostedSessionOffline = c.session.offline;
    hosted().hostedSessionPending = c.session.pending;
    const auto notice = clipList().connectionNotice();
    // Stops here if there is no notice, since the checks below read through the optional.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, c.title);
    EXPECT_EQ(notice->buttonTitle, c.button);
    EXPECT_EQ(notice->buttonEnabled, c.enabled);
    EXPECT_EQ(notice->offersNewSignIn, c.newSignIn);
    // Without a hosted error the detail depends on the offline flag alone; the other flags change
    // only the title and the buttons.
    EXPECT_EQ(notice->detail, c.session.offline
                                  ? "Your clips are safe on this computer. Try again when you’re online."
                                  : "Sign in to create reports. Your saved clips stay on this computer.");
}

// The mixed cases fix which flag wins. Restoring hides a pending approval completely. With signing
// in and pending together, pending decides the title while signing in turns the button to
// "Waiting…" and withdraws the new sign-in.
INSTANTIATE_TEST_SUITE_P(
    ClipListRules, TheConnectionNotice,
    ::testing::Values(
        NoticeCase{"SignedOut", {}, "Connect your account", "Sign in", true, false},
        NoticeCase{"Checking", {true, false, false, false}, "Checking connection…", "Checking…", false, false},
        NoticeCase{"CheckingWhilePending", {true, false, false, true}, "Checking connection…", "Checking…", false,
                   false},
        NoticeCase{"SigningIn", {false, true, false, false}, "Connect your account", "Waiting…", false, false},
        NoticeCase{"Offline", {false, false, true, false}, "Connection unavailable", "Try again", true, false},
        NoticeCase{"WaitingForApproval", {false, false, false, true}, "Finish connecting this computer",
                   "Check connection", true, true},
        NoticeCase{"WaitingWhileTheSignInRuns", {false, true, false, true}, "Finish connecting this computer",
                   "Waiting…", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The error takes the place of the standard detail while signed out and moves to signedInError()
// after sign-in, so it is shown in one of the two places and not in both.
TEST_F(ClipListRules, TheNoticeShowsTheHostedErrorAndThePairingCodeAndGoesOnceSignedIn) {
    launch();
    hosted().hostedError = std::string("The service is unavailable.");
    hosted().hostedPairingCode = std::string("WXYZ-1234");
    ClipList list = clipList();
    EXPECT_EQ(list.connectionNotice()->detail, "The service is unavailable.");
    EXPECT_EQ(list.connectionNotice()->pairingCode, "WXYZ-1234");
    EXPECT_EQ(list.signedInError(), std::nullopt);
    hosted().hostedSignedIn = true;
    EXPECT_EQ(list.connectionNotice(), std::nullopt);
    EXPECT_EQ(list.signedInError(), "The service is unavailable.");
}

// Walks through what fills the section: first an error alone, then, with the error cleared again,
// being signed out alone.
TEST_F(ClipListRules, WithoutClipsSignedInAndNoErrorTheConnectionSectionIsEmpty) {
    makeSignedInState();
    listClips({});
    ClipList list = clipList();
    EXPECT_EQ(list.mainArea(), ClipList::MainArea::empty);
    EXPECT_TRUE(list.connectionSectionIsEmpty());
    EXPECT_FALSE(list.showsSearchField());
    hosted().hostedError = std::string("Could not check.");
    EXPECT_FALSE(list.connectionSectionIsEmpty());
    hosted().hostedError = std::nullopt;
    signOutLocally();
    EXPECT_FALSE(list.connectionSectionIsEmpty());
    // The search field and the list depend on there being clips, not on the account: the state is
    // still signed out here.
    listThree();
    EXPECT_TRUE(list.showsSearchField());
    EXPECT_EQ(list.mainArea(), ClipList::MainArea::list);
}

// --- the empty state ---

TEST_F(ClipListRules, TheEmptyHintNamesTheShortcutWhileItWorksAndTheButtonOtherwise) {
    // Set before the state is made, so the 60 seconds in the first hint come from the stored
    // setting.
    defaults.set("clipLength", 60.0);
    makeSignedInState();
    ClipList list = clipList();
    // The name is asked of the hot key itself, so the test holds for whatever shortcut is the
    // default.
    const std::string shortcut = state->hotKey().displayName(*state->hotKey().shortcut().value());
    EXPECT_EQ(list.emptyClipGuidance(),
              "After something goes wrong, press " + shortcut + " to save the last 60 seconds.");
    // Taking the shortcut away switches the hint to the button, and the new length of 30 seconds
    // shows in the button's name.
    state->hotKey().setShortcut(std::nullopt);
    state->setLookback(30);
    EXPECT_EQ(list.emptyClipGuidance(), "After something goes wrong, choose Save last 30 seconds above.");
}

// --- keys ---

struct ArrowCase {
    const char* name;
    std::optional<std::string> selected;
    const char* query;
    bool down;
    // Empty when the key is not handled because no clip is visible.
    std::optional<std::string> target;
};
void PrintTo(const ArrowCase& c, std::ostream* out) { *out << c.name; }

class AnArrowKey : public ClipListRules, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(AnArrowKey, SelectsItsTarget) {
    makeSignedInState();
    listThree();
    const ArrowCase& c = GetParam();
    // The starting selection is made through the state, as a precondition; if it is refused the
    // case stops rather than testing from nothing selected.
    if (c.selected) {
        ASSERT_TRUE(state->select(*c.selected));
    }
    ClipList list = clipList();
    const auto target = list.moveSelection(c.query, c.down);
    // Presence is compared first, because the ids below can only be read when both sides have a
    // value.
    ASSERT_EQ(target.has_value(), c.target.has_value());
    if (!target) return;
    EXPECT_EQ(target->id(), *c.target);
    EXPECT_EQ(state->editing().selectedID.value(), *c.target);
}

// The order is login, checkout, unnamed, and the ends do not wrap round. In the "Dec" case login
// is hidden, so even the up key lands on checkout, the first clip still visible.
INSTANTIATE_TEST_SUITE_P(
    ClipListRules, AnArrowKey,
    ::testing::Values(ArrowCase{"UpWithNothingSelectedTakesTheFirst", std::nullopt, "", false, "login"},
                      ArrowCase{"DownWithNothingSelectedTakesTheFirst", std::nullopt, "", true, "login"},
                      ArrowCase{"DownGoesOneFurther", "login", "", true, "checkout"},
                      ArrowCase{"UpGoesOneBack", "unnamed", "", false, "checkout"},
                      ArrowCase{"DownOnTheLastStaysThere", "unnamed", "", true, "unnamed"},
                      ArrowCase{"UpOnTheFirstStaysThere", "login", "", false, "login"},
                      ArrowCase{"ASelectionHiddenByTheSearchTakesTheFirstVisible", "login", "Dec", false, "checkout"},
                      ArrowCase{"NothingVisibleIsNotHandled", "login", "nothing like it", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipListRules, ReturnActivatesTheSelectedClipOnlyWhileItIsVisible) {
    makeSignedInState();
    listThree();
    ClipList list = clipList();
    // Nothing is selected yet, so Return is not handled even though all clips are visible.
    EXPECT_FALSE(list.activateSelection(""));
    ASSERT_TRUE(state->select("checkout"));
    // Checkout is selected, but its title and date do not contain "Login", so it is hidden and its
    // report must stay closed.
    EXPECT_FALSE(list.activateSelection("Login"));
    EXPECT_TRUE(desktop.openedReportPages.empty());
    EXPECT_TRUE(list.activateSelection(""));
    // The page opens from queued work, so the queue has to run before the recorded address is
    // checked.
    queue.runUntilIdle();
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
}

TEST_F(ClipListRules, AClickOnTheSelectedRowOrAnEmptySelectionCallsNothing) {
    makeSignedInState();
    listThree();
    ClipList list = clipList();
    ASSERT_TRUE(state->select("login"));
    // Cleared so that the error checked below can only come from the selections in this test.
    state->error = std::nullopt;
    list.selectFromList(std::nullopt);
    list.selectFromList("login");
    EXPECT_EQ(state->editing().selectedID.value(), "login");
    // An unknown id is refused: the earlier selection stays and the state's error says why.
    list.selectFromList("gone");
    EXPECT_EQ(state->editing().selectedID.value(), "login");
    EXPECT_EQ(state->error.value(), "This capture is no longer available. The previous capture is still open.");
    list.selectFromList("unnamed");
    EXPECT_EQ(state->editing().selectedID.value(), "unnamed");
    // The answer is checkout, the higher of the two in the list, although it is written second. An
    // id that is not listed gives no clip.
    EXPECT_EQ(list.firstActedOn({"unnamed", "checkout"})->id(), "checkout");
    EXPECT_EQ(list.firstActedOn({"gone"}), std::nullopt);
}

// --- rows ---

struct RowCase {
    // The three flags are filled by position as uploading, failure and signedIn, so swapping two
    // of them still compiles but tests something else.
    const char* name;
    const char* status; // null: no hosted link
    bool uploading;
    bool failure;
    bool signedIn;
    const char* label;
    Button button;
    const char* buttonTitle;
    bool enabled;
    bool copyForAgent;
    // The complete list in its order. An action the row cannot offer is left out rather than
    // listed as disabled.
    std::vector<std::string> accessibilityActions;
};
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class ARow : public ClipListRules, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ARow, SaysAndOffersWhatTheClipsStateAllows) {
    makeSignedInState();
    listThree();
    const RowCase& c = GetParam();
    // Drops the link that listThree() gave to checkout, so the only hosted status is the one the
    // case adds.
    hosted().hostedLinks = std::map<std::string, HostedCaptureLink>();
    if (c.status) giveStatus("unnamed", c.status);
    if (c.uploading) markUploading("unnamed");
    if (c.failure) markFailed("unnamed");
    // Comes after the status and marks are set. Links outlast a local sign-out, which is why the
    // signed-out case can still say "Report ready".
    if (!c.signedIn) signOutLocally();
    ClipList list = clipList();
    const ClipList::Row row = list.row(listed("unnamed"));
    // The character before AM is a narrow no-break space, not an ordinary one; typed as a plain
    // space the comparison would fail although it looks the same.
    EXPECT_EQ(row.title, "Clip from Dec 25, 2026, 10:30\u202FAM");
    EXPECT_EQ(row.detailLine, std::string("Dec 25, 2026, 10:30\u202FAM · ") + c.label);
    EXPECT_EQ(row.button, c.button);
    EXPECT_EQ(row.buttonTitle, c.buttonTitle);
    EXPECT_EQ(row.buttonEnabled, c.enabled);
    EXPECT_EQ(row.canCopyForAgent, c.copyForAgent);
    std::vector<std::string> names;
    for (const auto& item : list.accessibilityActions(listed("unnamed")))
        names.push_back(item.title);
    EXPECT_EQ(names, c.accessibilityActions);
}

const std::vector<std::string> kVideo{"Show in Files", "Save video…"};
// Puts the clip's own actions ahead of the video ones: with({"Review clip"}) gives "Review clip",
// "Show in Files", "Save video…". The first list is taken by value, so extending it changes no
// other case.
std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& rest = kVideo) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Signing out affects the actions differently. A ready report can still be opened but not copied
// for an agent, while an unfinished upload keeps its button, disabled, and loses its spoken
// action. A running upload has no button and leaves only the video actions.
INSTANTIATE_TEST_SUITE_P(
    ClipListRules, ARow,
    ::testing::Values(
        RowCase{"SavedOnly", nullptr, false, false, true, "Saved on this computer", Button::action, "Review clip",
                true, false, with({"Review clip"})},
        RowCase{"Preparing", nullptr, true, false, true, "Preparing report", Button::none, "", false, false, kVideo},
        RowCase{"ReadyWhileSignedIn", "ready", false, false, true, "Report ready", Button::action, "Open report",
                true, true, with({"Open report", "Copy for agent"})},
        RowCase{"ReadyWhileSignedOut", "ready", false, false, false, "Report ready", Button::action, "Open report",
                true, false, with({"Open report"})},
        RowCase{"UploadUnfinishedWhileSignedOut", "uploading", false, false, false, "Upload unfinished",
                Button::action, "Finish upload", false, false, kVideo},
        RowCase{"FailedWhileSignedIn", "failed", false, false, true, "Report needs attention", Button::action,
                "Try again", true, false, with({"Try again"})},
        RowCase{"StatusUnavailable", "queued", false, true, true, "Status unavailable", Button::action,
                "View progress", true, false, with({"View progress"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipListRules, TheAttentionReasonIsShownUnderTheSelectedRowOnlyButAlwaysSpoken) {
    makeSignedInState();
    listThree();
    giveStatus("login", "failed");
    // The status makes the clip need attention; the job supplies the sentence that explains it.
    giveJob("login", "Your video is safe. The report could not be finished.");
    ClipList list = clipList();
    ClipList::Row row = list.row(listed("login"));
    EXPECT_EQ(row.attentionLine, std::nullopt);
    // Title, date, status and reason joined into sentences. The reason is already spoken here,
    // before the row is selected.
    EXPECT_EQ(row.accessibleLabel, "Login loop. Jan 3, 2027, 10:30\u202FAM. Report needs attention. Your video is safe. "
                                   "The report could not be finished.");
    // Rows are values made at the time of the call, so the row is fetched again after the
    // selection instead of reusing the one above.
    ASSERT_TRUE(state->select("login"));
    EXPECT_EQ(list.row(listed("login")).attentionLine, "Your video is safe. The report could not be finished.");
    // While work runs for the clip there is no reason line.
    markUploading("login");
    EXPECT_EQ(list.row(listed("login")).attentionLine, std::nullopt);
    // A clip that needs attention without a status text has no reason at all.
    markFailed("unnamed");
    ASSERT_TRUE(state->select("unnamed"));
    EXPECT_EQ(list.row(listed("unnamed")).attentionLine, std::nullopt);
}

TEST_F(ClipListRules, SaveVideoIsDisabledInEveryRowWhileAVideoIsSaved) {
    makeSignedInState();
    listThree();
    ClipList list = clipList();
    // One flag stands for the whole app, so an export of any clip blocks saving in all rows.
    state->sharing().exportingVideo = true;
    for (const SavedCapture& capture : state->inventory().captures.value()) {
        EXPECT_FALSE(list.row(capture).canSaveVideo);
        // Relies on "Save video…" being the last item of the menu.
        EXPECT_FALSE(list.moreActions(capture).back().enabled);
    }
    // Showing the file in its folder stays possible during an export.
    EXPECT_THAT(list.videoActions(), ElementsAre(ClipList::Item{"Show in Files", Command::showInFiles, true},
                                                 ClipList::Item{"Save video…", Command::saveVideo, false}));
}

TEST_F(ClipListRules, ViewProgressOfAReportNothingFollowsFollowsItAgainAndOpensIt) {
    makeSignedInState();
    listThree();
    giveStatus("login", "generating");
    // A report still being written together with a remembered failure reads as "Status
    // unavailable": its progress is no longer being followed.
    markFailed("login");
    // The answer is prepared before the click, because following the report again asks the server
    // for its status.
    answerReportStatus("generating");
    ClipList list = clipList();
    ASSERT_EQ(list.presentation(listed("login")).label, "Status unavailable");
    std::vector<bool> heard;
    // Notes at each change of the task table whether login is in it. The expected false and then
    // true mean that one change is announced without a task for login and the next with one. The
    // subscription is kept in a variable so that it lasts through the click.
    const Subscription changes = hosted().hostedTaskChanges.subscribe(
        [&](std::uint64_t) { heard.push_back(hosted().hostedTasks.contains("login")); });
    list.activate(listed("login"));
    queue.runUntilIdle();
    EXPECT_THAT(heard, ElementsAre(false, true));
    // Following again also clears the unavailable label, so the row is back to the stage the
    // server reported.
    EXPECT_EQ(list.presentation(listed("login")).label, "Writing report");
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
}

TEST_F(ClipListRules, OpenReportOnAReadyReportOnlyOpensItsPage) {
    makeSignedInState();
    listThree();
    ClipList list = clipList();
    list.run(Command::primary, listed("checkout"));
    queue.runUntilIdle();
    // A finished report has nothing left to follow, so no task may be started for it.
    EXPECT_FALSE(hosted().hostedTasks.contains("checkout"));
    EXPECT_THAT(desktop.openedReportPages, ElementsAre(server.origin() + "/reports/" + kReportId));
}

TEST_F(ClipListRules, ARetryRowDoesNothingWhileSignedOut) {
    makeSignedInState();
    listThree();
    giveStatus("login", "failed");
    signOutLocally();
    ClipList list = clipList();
    // Tried by both routes, the row's default action and the retry called directly, so the refusal
    // cannot rest on the disabled button alone.
    list.activate(listed("login"));
    list.perform(ClipPresentation::Action::retry, listed("login"));
    EXPECT_FALSE(hosted().hostedTasks.contains("login"));
    EXPECT_TRUE(server.requestsTo("/api/reports").empty());
}

TEST_F(ClipListRules, AClipWhoseReviewIsSubmittingOffersViewProgressWhichBringsThePanelForward) {
    makeSignedInState();
    // Lets the state's window requests be recorded in windowCalls, which the end of this test
    // reads.
    installWindowCallbacks();
    listThree();
    auto review = state->makeReview();
    review->setCapture(listed("unnamed"));
    // The review is marked as submitting before the state gets it. That alone makes the row say
    // "Preparing report"; no upload is marked for the clip.
    review->setSubmitting(true);
    state->review().captureReview = review;
    ClipList list = clipList();
    const ClipList::Row row = list.row(listed("unnamed"));
    EXPECT_EQ(row.detailLine, "Dec 25, 2026, 10:30\u202FAM · Preparing report");
    // Unlike an ordinary running upload, which has no button, a submitting review has a panel that
    // can be brought back.
    EXPECT_EQ(row.button, Button::viewProgress);
    EXPECT_EQ(row.buttonTitle, "View progress");
    list.activate(listed("unnamed"));
    list.run(Command::viewProgress, listed("unnamed"));
    // Two entries, one for the row's activation and one for the menu command: both lead to the
    // same panel.
    EXPECT_THAT(windowCalls, ElementsAre("openCaptureReview", "openCaptureReview"));
    state->review().captureReview = nullptr;
}

TEST_F(ClipListRules, TheMenuCommandsReachTheState) {
    makeSignedInState();
    listThree();
    // The share link comes back as a path. The copied text is that path with the server's origin
    // in front and the markdown query added at the end.
    server.on("POST", "/api/reports/" + kReportId + "/share",
              HttpsFixture::json(200, Json{{"url", "/s/" + std::string(43, 'z')}}.dump()));
    ClipList list = clipList();
    EXPECT_THAT(list.moreActions(listed("checkout")),
                ElementsAre(ClipList::Item{"Copy for agent", Command::copyForAgent, true},
                            ClipList::Item{"Show in Files", Command::showInFiles, true},
                            ClipList::Item{"Save video…", Command::saveVideo, true}));
    list.run(Command::copyForAgent, listed("checkout"));
    // The text is copied only after the server has answered, so this waits for the copy itself
    // rather than for an idle queue.
    runUntil([&] { return !desktop.copiedTexts.empty(); });
    EXPECT_EQ(desktop.copiedTexts.back(), server.origin() + "/s/" + std::string(43, 'z') + "?format=markdown");
    list.run(Command::showInFiles, listed("login"));
    queue.runUntilIdle();
    // Checked first because back() on an empty vector is undefined.
    ASSERT_FALSE(desktop.shownItems.empty());
    // The file manager is given the video file itself, not the capture's directory.
    EXPECT_THAT(desktop.shownItems.back(), ElementsAre(listed("login").clip()));
}

} // namespace
} // namespace zelvor::testing
