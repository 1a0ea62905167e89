/*
 * Drives an AppReliability object with a fake host and a hand-driven clock, and checks which
 * events it queues, in what order and with what durations. Tests change the host or the phase,
 * then call configureReliability, an event method or the phase publisher, and read the queue back
 * as short texts. Events enter the queue after a sign-in with sharing on; the first such sign-in
 * also adds the launch event and settles a stored update build. Time moves when a test advances
 * the queue, so durations are predictable. The last test follows the events into the batch that
 * the host receives.
 */
#include "ZelvorApp/Reliability/AppReliability.hpp"

#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/utsname.h>

using namespace zelvor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The application state as the reliability events see it.
class FakeReliabilityHost final : public ReliabilityHost {
public:
    explicit FakeReliabilityHost(const std::filesystem::path& defaultsFile) : defaults(defaultsFile) {}

    bool shareReliabilityData() const override { return sharing; }
    bool hostedSignedIn() const override { return signedIn; }
    Uuid hostedSessionRevision() const override { return revision; }
    UserDefaults& userDefaults() override { return defaults; }
    // Taking the batch by value keeps it alive in the coroutine frame. The send ends without an
    // error, and the batch stays in sent for the test to inspect.
    Task<> sendTelemetry(NativeTelemetryBatch batch) override {
        sent.push_back(std::move(batch));
        co_return;
    }

    // A new host shares data but is signed out, so nothing is recorded until a test calls signIn.
    bool sharing = true;
    bool signedIn = false;
    // Identifies the current session. An event tagged with another revision is dropped, which is
    // why signOut has to replace this value.
    Uuid revision = Uuid::random();
    // Backed by a file in the test's temporary folder, so a build number left by one test does not
    // reach the next.
    UserDefaults defaults;
    std::vector<NativeTelemetryBatch> sent;
};

class AppReliabilityTest : public ::testing::Test {
protected:
    // What the recorder holds, as "name.outcome" texts, oldest first.
    std::vector<std::string> recorded() {
        // Reads what is still queued, not host.sent. Events queued before a sign-out are gone
        // after the next sign-in, so a list taken then holds the new session's events alone.
        std::vector<std::string> names;
        for (const auto& record : part.reliability().queued())
            names.push_back(record.name + "." + record.outcome);
        return names;
    }
    // Gives the milliseconds of the oldest queued event with this text; a later one with the same
    // text is not reached. An empty result may also mean an event recorded without a duration, so
    // a missing event is reported as a test failure to keep the two apart.
    std::optional<double> durationOf(const std::string& event) {
        for (const auto& record : part.reliability().queued())
            if (record.name + "." + record.outcome == event) return record.durationMs;
        ADD_FAILURE() << event << " was not recorded";
        return std::nullopt;
    }
    // Signs in the way the hosted workflow does.
    void signIn() {
        // The flag is set first, because configureReliability acts on the host's state at the
        // moment of the call.
        host.signedIn = true;
        part.configureReliability();
    }
    void signOut() {
        host.signedIn = false;
        // A new revision makes events that carry the old session's id stale, even after the next
        // sign-in.
        host.revision = Uuid::random();
        part.configureReliability();
    }

    // Members are built in this order and destroyed in reverse: folder must exist before host gets
    // its file path, and main, host and phase before part, which is built from them.
    ManualQueue main{1000};
    zelvor::testing::TemporaryDirectory folder;
    FakeReliabilityHost host{folder / "defaults.json"};
    Published<CapturePhase> phase{CapturePhase::paused};
    // The 42 is the running build: it is stored when an update is scheduled, compared with a
    // stored build at launch, and sent with the batch.
    AppReliability part{main, host, phase, AppReliability::Options{42, 6, 2, 30}};
};

// --- recording phases

struct PhaseSequence {
    const char* name;
    std::vector<CapturePhase> phases;
    // What the phases add after launch.started and recording_state.paused, which the test puts in
    // front itself.
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the object's raw bytes.
void PrintTo(const PhaseSequence& value, std::ostream* out) { *out << value.name; }

class RecordingPhaseTest : public AppReliabilityTest, public ::testing::WithParamInterface<PhaseSequence> {};

// Feeds the phases straight to recordRecordingState, so part need not observe the publisher, whose
// value stays at paused.
TEST_P(RecordingPhaseTest, RecordsTheseEvents) {
    signIn(); // launch.started and the phase now (paused)
    for (const CapturePhase value : GetParam().phases)
        part.recordRecordingState(value);
    std::vector<std::string> expected{"launch.started", "recording_state.paused"};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_THAT(recorded(), ElementsAreArray(expected));
    // The recovered event closes a span of time, yet it carries no duration either.
    for (const auto& record : part.reliability().queued())
        EXPECT_EQ(record.durationMs, std::nullopt);
}

using P = CapturePhase;
// A pending recovery puts recovered just before the next recording event. Paused and
// permissionRequired cancel it, while starting, suspended and unavailable let it stand. So
// recovering, starting, recording gives four events, but recovering, paused, recording gives
// three.
INSTANTIATE_TEST_SUITE_P(
    Phases, RecordingPhaseTest,
    ::testing::Values(
        PhaseSequence{"RecoveringThenRecordingIsARecovery",
                      {P::recording, P::recovering, P::recording},
                      {"recording_state.recording", "recording_state.recovering", "recording_state.recovered",
                       "recording_state.recording"}},
        PhaseSequence{"APauseEndsTheRecovery",
                      {P::recovering, P::paused, P::recording},
                      {"recording_state.recovering", "recording_state.paused", "recording_state.recording"}},
        PhaseSequence{"AMissingPermissionEndsTheRecovery",
                      {P::recovering, P::permissionRequired, P::recording},
                      {"recording_state.recovering", "recording_state.permission_required",
                       "recording_state.recording"}},
        PhaseSequence{"StartingKeepsTheRecovery",
                      {P::recovering, P::starting, P::recording},
                      {"recording_state.recovering", "recording_state.starting", "recording_state.recovered",
                       "recording_state.recording"}},
        PhaseSequence{"SuspendedKeepsTheRecovery",
                      {P::recovering, P::suspended, P::recording},
                      {"recording_state.recovering", "recording_state.suspended", "recording_state.recovered",
                       "recording_state.recording"}},
        PhaseSequence{"UnavailableKeepsTheRecovery",
                      {P::recovering, P::unavailable, P::recording},
                      {"recording_state.recovering", "recording_state.unavailable", "recording_state.recovered",
                       "recording_state.recording"}}),
    [](const ::testing::TestParamInfo<PhaseSequence>& info) { return std::string(info.param.name); });

// Entering recovering while signed out must not leave a recovery pending. The sign-in then records
// the phase of that moment, starting, and the move to recording adds one plain event with no
// recovered before it.
TEST_F(AppReliabilityTest, ARecoveryBegunWhileSignedOutIsNotReportedAfterSignIn) {
    part.observeRecordingReliability();
    phase = CapturePhase::recovering;
    EXPECT_FALSE(part.pendingReliabilityRecovery());
    phase = CapturePhase::starting; // the recorder restarts
    signIn();
    phase = CapturePhase::recording;
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.starting", "recording_state.recording"));
}

// On the observed path repeats are dropped: starting is published twice and recorded once.
// configureReliability records the present phase again at each call, so recording appears three
// times, once from the phase change and once from each of the two calls.
TEST_F(AppReliabilityTest, ObservesTheRecorderWithoutRepeatsAndRecordsTheStateAtEveryConfiguration) {
    part.observeRecordingReliability(); // the phase now is delivered while signed out: nothing
    EXPECT_THAT(recorded(), IsEmpty());
    signIn();
    phase = CapturePhase::starting;
    phase = CapturePhase::starting;
    phase = CapturePhase::recording;
    part.configureReliability();
    part.configureReliability();
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "recording_state.starting",
                                        "recording_state.recording", "recording_state.recording",
                                        "recording_state.recording"));
}

// Tries both conditions apart: signed out with sharing on, then signed in with sharing off. The
// stored 41 is older than the running 42, so a recorded launch would have removed the key and
// added an install event.
TEST_F(AppReliabilityTest, NothingIsRecordedWhileSignedOutOrNotSharing) {
    host.defaults.set(AppReliability::kPendingUpdateFromBuildKey, std::int64_t{41});
    part.configureReliability();
    host.sharing = false;
    host.signedIn = true;
    part.configureReliability();
    part.recordRecordingState(CapturePhase::recording);
    part.recordUpdateEvent(MacUpdateEvent::scheduled);
    part.recordReliability(NativeReliabilityEvent::captureSaved);
    EXPECT_THAT(recorded(), IsEmpty());
    EXPECT_FALSE(part.reliabilityLaunchRecorded());
    // The scheduled build waits for a process that records its launch.
    EXPECT_EQ(host.defaults.integer(AppReliability::kPendingUpdateFromBuildKey), 41);
}

// --- the launch

TEST_F(AppReliabilityTest, TheFirstSignInRecordsTheLaunchOnceAndASecondOnlyTheState) {
    // Nothing observes phase in this test, so the state event comes from configureReliability
    // reading the current value.
    phase = CapturePhase::recording;
    signIn();
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.recording"));
    // The launch belongs to the process and not to the session, so a new session starts with the
    // state event alone.
    signOut();
    signIn();
    EXPECT_THAT(recorded(), ElementsAre("recording_state.recording"));
}

struct PendingBuild {
    const char* name;
    // Build number left in the defaults before the launch; empty leaves the key unset.
    std::optional<std::int64_t> stored;
    bool installed;
};

void PrintTo(const PendingBuild& value, std::ostream* out) { *out << value.name; }

class PendingBuildTest : public AppReliabilityTest, public ::testing::WithParamInterface<PendingBuild> {};

// The install event must stand between the launch and the state. The key is removed whichever way
// the comparison goes, so a later launch does not judge the same build again.
TEST_P(PendingBuildTest, IsSettledAtTheFirstLaunchEvent) {
    if (GetParam().stored) host.defaults.set(AppReliability::kPendingUpdateFromBuildKey, *GetParam().stored);
    signIn();
    std::vector<std::string> expected{"launch.started"};
    if (GetParam().installed) expected.push_back("update_install.installed");
    expected.push_back("recording_state.paused");
    EXPECT_THAT(recorded(), ElementsAreArray(expected));
    EXPECT_FALSE(host.defaults.contains(AppReliability::kPendingUpdateFromBuildKey));
}

// An install is reported for a stored build below the running 42: 41 qualifies, 42 and 43 do not.
// Zero is also below 42, so it needs its own rule and its own case.
INSTANTIATE_TEST_SUITE_P(Builds, PendingBuildTest,
                         ::testing::Values(PendingBuild{"AnOlderBuildWasUpdated", 41, true},
                                           PendingBuild{"TheSameBuildWasNot", 42, false},
                                           PendingBuild{"ALaterBuildWasNot", 43, false},
                                           PendingBuild{"BuildZeroIsNoBuild", 0, false},
                                           PendingBuild{"NoneWasScheduled", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<PendingBuild>& info) { return std::string(info.param.name); });

// --- update events

TEST_F(AppReliabilityTest, ScheduledThenInstallingRecordsOneScheduledInstall) {
    // Scheduling stores the running build, 42, so that a newer process can later tell that it was
    // updated. Installing moves the stage to install without adding a second event.
    signIn();
    part.recordUpdateEvent(MacUpdateEvent::scheduled);
    part.recordUpdateEvent(MacUpdateEvent::installing);
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "update_install.scheduled"));
    EXPECT_EQ(host.defaults.integer(AppReliability::kPendingUpdateFromBuildKey), 42);
    EXPECT_EQ(part.updateStage(), ReliabilityUpdateStage::install);
}

// An outcome is measured from the latest checkStarted and does not clear it. After the second
// start, updateFound comes at 0.25 s and reads 250 ms; noUpdate, another 0.25 s later, reads 500
// ms.
TEST_F(AppReliabilityTest, ACheckIsTimedFromItsStart) {
    signIn();
    part.recordUpdateEvent(MacUpdateEvent::checkStarted);
    main.advance(1.5);
    part.recordUpdateEvent(MacUpdateEvent::failed);
    EXPECT_NEAR(*durationOf("update_check.failed"), 1500, 0.001);
    part.recordUpdateEvent(MacUpdateEvent::checkStarted);
    main.advance(0.25);
    part.recordUpdateEvent(MacUpdateEvent::updateFound);
    EXPECT_NEAR(*durationOf("update_check.available"), 250, 0.001);
    main.advance(0.25);
    part.recordUpdateEvent(MacUpdateEvent::noUpdate); // measured from the latest start
    EXPECT_NEAR(*durationOf("update_check.current"), 500, 0.001);
}

struct FailedStage {
    const char* name;
    // Events sent ahead of the failure; they decide which stage it is charged to.
    std::vector<MacUpdateEvent> before;
    std::string expected;
};

void PrintTo(const FailedStage& value, std::ostream* out) { *out << value.name; }

class FailedStageTest : public AppReliabilityTest, public ::testing::WithParamInterface<FailedStage> {};

// With no earlier event the stage is the check. downloadStarted moves it to the download and
// downloaded to the install, so the same failed event is recorded under three names.
TEST_P(FailedStageTest, IsAttributedToTheStepUnderWay) {
    signIn();
    for (const MacUpdateEvent event : GetParam().before)
        part.recordUpdateEvent(event);
    main.advance(3);
    part.recordUpdateEvent(MacUpdateEvent::failed);
    EXPECT_EQ(recorded().back(), GetParam().expected);
    // Two of the cases did start a check three seconds earlier; that start must not be used for a
    // failure in a later stage.
    EXPECT_EQ(part.reliability().queued().back().durationMs, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FailedStageTest,
    ::testing::Values(FailedStage{"BeforeAnyCheckStarted", {}, "update_check.failed"},
                      FailedStage{"DuringADownload",
                                  {MacUpdateEvent::checkStarted, MacUpdateEvent::downloadStarted},
                                  "update_download.failed"},
                      FailedStage{"AfterADownload",
                                  {MacUpdateEvent::checkStarted, MacUpdateEvent::downloadStarted,
                                   MacUpdateEvent::downloaded},
                                  "update_install.failed"}),
    [](const ::testing::TestParamInfo<FailedStage>& info) { return std::string(info.param.name); });

// The two start events add nothing to the queue. The check began one second before these outcomes,
// and that second must not show up as the length of a download.
TEST_F(AppReliabilityTest, DownloadOutcomesCarryNoDuration) {
    signIn();
    part.recordUpdateEvent(MacUpdateEvent::checkStarted);
    part.recordUpdateEvent(MacUpdateEvent::downloadStarted);
    main.advance(1);
    part.recordUpdateEvent(MacUpdateEvent::downloaded);
    part.recordUpdateEvent(MacUpdateEvent::downloadFailed);
    part.recordUpdateEvent(MacUpdateEvent::downloadCancelled);
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "update_download.complete",
                                        "update_download.failed", "update_download.cancelled"));
    for (const auto& record : part.reliability().queued())
        EXPECT_EQ(record.durationMs, std::nullopt);
}

// 600.5 s is just over the limit of 600, so the duration is left out but the outcome is kept.
// durationOf fails the test if the event itself is missing, so an empty result here proves both.
TEST_F(AppReliabilityTest, ACheckBegunMoreThanTenMinutesAgoIsRecordedWithoutDuration) {
    signIn();
    part.recordUpdateEvent(MacUpdateEvent::checkStarted);
    main.advance(600.5);
    part.recordUpdateEvent(MacUpdateEvent::noUpdate);
    EXPECT_EQ(durationOf("update_check.current"), std::nullopt);
}

// --- events of the rest of the application

TEST_F(AppReliabilityTest, AnEventOfAnEndedSessionIsDropped) {
    signIn();
    // Both values are taken before the work begins: since gives the duration, 0.75 s or 750 ms
    // here, and session ties the event to the session in which the work started.
    const Uuid session = host.revision;
    const double since = main.now();
    main.advance(0.75);
    part.recordReliability(NativeReliabilityEvent::reportUploadComplete, since, session);
    EXPECT_NEAR(*durationOf("report_upload.complete"), 750, 0.001);

    // Signing in again does not revive the old id, so the upload failure is dropped. captureSaved
    // names no session and is recorded in the present one.
    signOut();
    signIn();
    part.recordReliability(NativeReliabilityEvent::reportUploadFailed, since, session);
    part.recordReliability(NativeReliabilityEvent::captureSaved);
    EXPECT_THAT(recorded(), ElementsAre("recording_state.paused", "capture.saved"));
}

// Calls forgetPendingUpdate directly and leaves the host's sharing flag alone. Without the key, a
// later launch has no build to compare and adds no install event.
TEST_F(AppReliabilityTest, TurningSharingOffForgetsTheScheduledBuild) {
    signIn();
    part.recordUpdateEvent(MacUpdateEvent::scheduled);
    part.forgetPendingUpdate();
    EXPECT_FALSE(host.defaults.contains(AppReliability::kPendingUpdateFromBuildKey));
}

// The sign-in queues two events, the launch and the paused state, and both leave in one batch.
// Time is advanced and the queue then run until idle, so the send is complete before the host is
// inspected.
TEST_F(AppReliabilityTest, BatchesGoThroughTheHostTaggedWithTheRealArchitecture) {
    signIn();
    main.advance(2);
    main.runUntilIdle();
    ASSERT_EQ(host.sent.size(), 1u);
    // uname names the machine the test runs on, so the expected text is not tied to one
    // architecture.
    struct utsname names {};
    ::uname(&names);
    EXPECT_EQ(host.sent[0].architecture, names.machine);
    EXPECT_EQ(host.sent[0].build, 42);
    EXPECT_EQ(host.sent[0].events.size(), 2u);
}

} // namespace
