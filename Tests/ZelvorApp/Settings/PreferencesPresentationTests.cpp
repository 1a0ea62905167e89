// What Settings shows for each situation of the state, the recorder, the
// login item and the updater, and what its recording button does.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/Editing/ReportAvailability.hpp"
#include "ZelvorApp/Settings/PreferencesPresentation.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace zelvor;
using P = PreferencesPresentation;
using Strings = std::vector<std::string>;

namespace {

// Starts from a default situation with version 1.4, lets the test change what it cares about, and
// derives the presentation from the result. The check matters because calling an empty
// std::function throws std::bad_function_call.
P make(const std::function<void(PreferencesSituation&)>& change = {}) {
    PreferencesSituation s;
    s.shortVersion = "1.4";
    if (change) change(s);
    return P::make(s);
}

// The hosted service replaces the Reports section with Account and Privacy, while a configured
// updater adds Updates at the end and leaves the others in place. The comparison is on whole
// lists, so the order counts.
TEST(PreferencesSections, FollowTheHostedServiceAndTheUpdaterConfiguration) {
    EXPECT_EQ(make().sections, (Strings{P::kRecording, P::kReports}));
    EXPECT_EQ(make([](auto& s) { s.hostedConfigured = true; }).sections,
              (Strings{P::kRecording, P::kAccount, P::kPrivacy}));
    EXPECT_EQ(make([](auto& s) { s.updaterConfigured = true; }).sections,
              (Strings{P::kRecording, P::kReports, P::kUpdates}));
}

// --- the Recording section

struct RecordingCase {
    const char* name;
    // May be empty, as in the first case of the table, because make() tests it before calling it.
    std::function<void(PreferencesSituation&)> change;
    bool pickerEnabled;
    const char* buttonTitle;
    bool clearEnabled;
};

void PrintTo(const RecordingCase& c, std::ostream* out) { *out << c.name; }

class PreferencesRecording : public ::testing::TestWithParam<RecordingCase> {};

// The pause flag is compared with the title and has no column of its own: a button that reads as a
// pause has to pause, and one that reads as a resume must not.
TEST_P(PreferencesRecording, EnablesThePickerAndTheButtonsByTheRecordersState) {
    const P p = make(GetParam().change);
    EXPECT_EQ(p.pickerEnabled, GetParam().pickerEnabled);
    EXPECT_EQ(p.recordingButtonTitle, GetParam().buttonTitle);
    EXPECT_EQ(p.recordingButtonPauses, std::string(GetParam().buttonTitle) == P::kPauseRewind);
    EXPECT_EQ(p.clearEnabled, GetParam().clearEnabled);
}

// Recording by itself leaves the picker enabled; a requested start, a starting recorder or a clip
// being saved disables it. Clearing needs buffered bytes and no clip being saved: 4096 bytes
// enable it, and the same 4096 bytes with capturing set do not. The button pauses as soon as a
// start is requested, before any recording runs.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferencesRecording,
    ::testing::Values(
        RecordingCase{"paused with nothing buffered resumes and cannot clear", {}, true, P::kResumeRewind, false},
        RecordingCase{"a requested start not yet recording pauses and disables the picker",
                      [](auto& s) { s.startRequested = true; }, false, P::kPauseRewind, false},
        RecordingCase{"a starting recorder disables the picker",
                      [](auto& s) {
                          s.desiredRecording = true;
                          s.recorderStarting = true;
                      },
                      false, P::kPauseRewind, false},
        RecordingCase{"recording with video buffered pauses and clears",
                      [](auto& s) {
                          s.desiredRecording = true;
                          s.bufferedBytes = 4096;
                      },
                      true, P::kPauseRewind, true},
        RecordingCase{"saving a clip disables the picker and clearing",
                      [](auto& s) {
                          s.desiredRecording = true;
                          s.bufferedBytes = 4096;
                          s.capturing = true;
                      },
                      false, P::kPauseRewind, false}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// Of the four statuses tried, an item that is not registered or not found needs no approval, so
// both count with the enabled one as cases where the line stays hidden.
TEST(PreferencesLoginItem, TheApprovalLineShowsOnlyWhileTheItemAwaitsApproval) {
    for (const auto status : {LoginItemStatus::notRegistered, LoginItemStatus::enabled, LoginItemStatus::notFound})
        EXPECT_FALSE(make([status](auto& s) { s.loginStatus = status; }).showsLoginApproval);
    EXPECT_TRUE(make([](auto& s) { s.loginStatus = LoginItemStatus::requiresApproval; }).showsLoginApproval);
}

// --- the Reports section

TEST(PreferencesReports, WithoutAReportEngineThePromiseAndTheChoiceGiveWayToTheReason) {
    // A default situation counts as one that can make reports, so the opposite case below has to
    // clear makesReports itself.
    const P engine = make();
    EXPECT_EQ(engine.reportsNote, P::kReportsNote);
    EXPECT_TRUE(engine.processingModeEnabled);
    EXPECT_EQ(engine.processingModeHelp, "");

    // The note and the disabled choice change together: the note says that there are no reports,
    // and the help text, empty until now, gives the reason for the disabled control.
    const P none = make([](auto& s) { s.makesReports = false; });
    EXPECT_EQ(none.reportsNote, ReportAvailability::kNoReports);
    EXPECT_FALSE(none.processingModeEnabled);
    EXPECT_EQ(none.processingModeHelp, ReportAvailability::kWhy);
}

// --- the Account section

TEST(PreferencesAccount, SignedOutOffersSignInOrCheckConnectionDisabledWhileSigningIn) {
    // A configured service with nobody signed in is the plain signed-out case. The account link is
    // hidden here because it goes with a signed-in account.
    const P out = make([](auto& s) { s.hostedConfigured = true; });
    EXPECT_EQ(out.accountText, P::kConnectAccount);
    EXPECT_FALSE(out.offersSignOut);
    EXPECT_EQ(out.signInTitle, P::kSignIn);
    EXPECT_TRUE(out.signInEnabled);
    EXPECT_FALSE(out.showsAccountLink);

    // Both flags are set together, so this shows the combined result: the title changes to
    // checking the connection and the button is disabled. It does not show which flag causes which
    // change.
    const P pending = make([](auto& s) {
        s.hostedConfigured = true;
        s.sessionPending = true;
        s.signingIn = true;
    });
    EXPECT_EQ(pending.signInTitle, P::kCheckConnection);
    EXPECT_FALSE(pending.signInEnabled);
}

TEST(PreferencesAccount, SignedInOffersSignOutAndTheAccountLink) {
    const P in = make([](auto& s) {
        s.hostedConfigured = true;
        s.signedIn = true;
    });
    EXPECT_EQ(in.accountText, P::kConnected);
    EXPECT_TRUE(in.offersSignOut);
    EXPECT_TRUE(in.showsAccountLink);
}

// --- the Updates section

struct UpdatesCase {
    const char* name;
    // Unlike the function in the recording table this one must not be empty, since the test calls
    // it without checking. A case that changes nothing passes a lambda with an empty body.
    std::function<void(PreferencesSituation&)> change;
    const char* buttonTitle;
    bool buttonEnabled;
    const char* note;
};

void PrintTo(const UpdatesCase& c, std::ostream* out) { *out << c.name; }

class PreferencesUpdates : public ::testing::TestWithParam<UpdatesCase> {};

TEST_P(PreferencesUpdates, OffersTheUpdateActionAndExplainsIt) {
    // The updater is configured before the case's own change runs, so a case lists just what
    // differs from an idle, configured updater.
    const P p = make([&](auto& s) {
        s.updaterConfigured = true;
        GetParam().change(s);
    });
    EXPECT_EQ(p.updateButtonTitle, GetParam().buttonTitle);
    EXPECT_EQ(p.offersRestart, std::string(GetParam().buttonTitle) == P::kRestartToUpdate);
    EXPECT_EQ(p.updateButtonEnabled, GetParam().buttonEnabled);
    EXPECT_EQ(p.updateNote, GetParam().note);
}

// A postponed update takes precedence over the other states: it sets the restart title and the
// deferred note even when automatic updates are on. Its button depends on canInstallUpdate and not
// on canCheck, which is why the fourth case is disabled although canCheck is true. Without a
// postponed update, canCheck decides whether the button is enabled and automaticallyUpdates picks
// the note.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferencesUpdates,
    ::testing::Values(
        UpdatesCase{"manual updates that can check", [](auto& s) { s.canCheck = true; }, P::kCheckForUpdates, true,
                    P::kManualNote},
        UpdatesCase{"a check under way cannot check again", [](auto&) {}, P::kCheckForUpdates, false,
                    P::kManualNote},
        UpdatesCase{"automatic updates say they install at quit",
                    [](auto& s) {
                        s.canCheck = true;
                        s.automaticallyUpdates = true;
                    },
                    P::kCheckForUpdates, true, P::kAutomaticNote},
        UpdatesCase{"a postponed update waits for the busy clip",
                    [](auto& s) {
                        s.installationDeferred = true;
                        s.canCheck = true;
                        s.automaticallyUpdates = true;
                    },
                    P::kRestartToUpdate, false, P::kDeferredNote},
        UpdatesCase{"a postponed update installs once the application can",
                    [](auto& s) {
                        s.installationDeferred = true;
                        s.canInstallUpdate = true;
                    },
                    P::kRestartToUpdate, true, P::kDeferredNote}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// The text is the fixed prefix followed by the version, so an empty version leaves the trailing
// space in place.
TEST(PreferencesUpdatesVersion, ShowsTheShortVersionAndNothingAfterVersionWithoutOne) {
    EXPECT_EQ(make().versionText, "Version 1.4");
    EXPECT_EQ(make([](auto& s) { s.shortVersion.clear(); }).versionText, "Version ");
}

// --- the recording button on the real state

class PreferencesRecordingButton : public zelvor::testing::AppStateFixture {};

TEST_F(PreferencesRecordingButton, DecidesAgainAtThePressAndPausesARequestedStart) {
    // The scripted engine holds its start, so running the queue until it is idle still leaves the
    // start pending. That keeps open the gap between asking for a recording and having one, which
    // the second press needs.
    engineScripts.push_back({nullptr, /*holdStart=*/true});
    AppState& state = makeState();
    EXPECT_FALSE(P::recordingWanted(state));
    P::toggleRecording(state); // resumes
    queue.runUntilIdle();
    EXPECT_TRUE(state.recording().startRequested.value());
    EXPECT_FALSE(state.recorder().isRecording().value());
    // The wish to record is already true here although isRecording is false. A button that looked
    // at isRecording alone would ask for a second start instead of pausing.
    EXPECT_TRUE(P::recordingWanted(state));
    P::toggleRecording(state); // the start is still pending: it pauses
    queue.runUntilIdle();
    EXPECT_FALSE(P::recordingWanted(state));
    EXPECT_FALSE(state.recorder().desiredRecording().value());
    // The pause is also written to the defaults, so the stored setting agrees with the state in
    // memory.
    EXPECT_EQ(defaults.boolean("recordingEnabled"), false);
}

TEST_F(PreferencesRecordingButton, TheSituationIsReadFromTheStateAndTheUpdaterIsUnconfiguredWithoutAFeed) {
    AppState& state = makeState();
    // The default UpdateConfiguration names no feed, so the updater counts as unconfigured and the
    // Updates section is missing from the list below. The situation comes from the state and the
    // updater instead of from make(), which is why the version reads 1.0 and not 1.4.
    MacUpdater updater([] { return true; }, [](MacUpdateEvent) {}, MacUpdater::Options{UpdateConfiguration{}, {}});
    const P p = P::make(PreferencesSituation::of(state, updater));
    EXPECT_EQ(p.sections, (Strings{P::kRecording, P::kReports}));
    EXPECT_EQ(p.versionText, "Version 1.0");
    EXPECT_EQ(p.recordingButtonTitle, P::kResumeRewind);
}

} // namespace
