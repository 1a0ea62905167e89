// The state's reliability events as the application wires them: the
// telemetry follows the sign-in and the sharing choice, hears the real
// recorder's phases, and sends its batches with the hosted client to a real
// HTTPS service on loopback.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Signs a real application state in and out by writing its hosted fields, lets the recorder or the
// test raise events, and then reads either the telemetry's queue or the request bodies that
// reached the loopback server. Settings, bundle values and the client factory have to be in place
// before makeState(), which builds the state from them. Time moves only as a test drives the
// queue, so a batch waits until sendWaitingBatch() steps past its delay. The tests of
// StateReliabilityHost skip the queue of events and hand it a batch directly.
const std::string kTelemetryPath(NativeTelemetryBatch::uploadPath);

// The helpers dereference the state, so a test calls makeState() before any of them.
class AppStateReliabilityTest : public AppStateFixture {
protected:
    // What the telemetry holds, as "name.outcome" texts, oldest first.
    std::vector<std::string> recorded() {
        std::vector<std::string> names;
        for (const auto& record : state->reliability().queued()) names.push_back(record.name + "." + record.outcome);
        return names;
    }
    // As the hosted workflow does when the device's sign-in is approved or ends.
    void signIn() { state->hosted().hostedSignedIn = true; }
    void signOut() {
        state->hosted().hostedSignedIn = false;
        // A fresh revision ends the session: an event that still carries the earlier one no longer
        // matches and is dropped.
        state->hosted().hostedSessionRevision = Uuid::random();
    }
};

// A state whose hosted service is a real HTTPS server on loopback, its client
// holding an approved device credential; the other parts are scripted, so
// nothing but the telemetry talks to the server.
class AppStateTelemetryUploadTest : public AppStateReliabilityTest {
protected:
    AppStateTelemetryUploadTest() {
        // The default answer is a success without a body; a test that needs a failure registers
        // another answer for the same path.
        server.on("POST", kTelemetryPath, HttpsFixture::text(204, ""));
        // The credential's time lies one hour after testNow(), and the client's clock below is
        // fixed at testNow(), so advancing the queue never brings the credential nearer to that
        // time.
        credential->stored = HostedCredential{"device-token-1", testNow() + std::chrono::hours(1), true};
        bundle.serviceURL = server.origin();
        scriptedServices = true;
        makeHostedClient = [this](const HostedServiceConfiguration& configuration) {
            // Counting here lets a test tell a sender that never asked for a client from one whose
            // client sent nothing.
            ++clientsMade;
            HostedServiceClient::Options options;
            // The client owns its store, but the credential behind it is shared with the fixture.
            options.credentials = std::make_unique<MemoryCredentialStore>(credential);
            // The client is given the test server's own certificate authority, so the TLS
            // connection can be verified without installing a certificate on the machine.
            options.trust.certificateAuthorityPem = server.certificateAuthorityPem();
            options.trust.resolve = server.resolveEntries();
            options.now = [] { return testNow(); };
            return std::make_unique<HostedServiceClient>(queue.ref(), configuration, std::move(options));
        };
    }
    // The server is a member of this class and the state belongs to the base, so without this body
    // the server would be destroyed first, under a state that may still use it. Resetting the
    // state here and then running the queue dry finishes the leftover jobs while everything they
    // refer to still exists.
    ~AppStateTelemetryUploadTest() override {
        state.reset();
        queue.runUntilIdle();
    }

    // Lets the waiting batch go (past its delay and the least interval between
    // batches) and its upload finish.
    void sendWaitingBatch() {
        queue.advance(30);
        // With no send task the condition holds at once, so the helper also serves tests that
        // expect nothing to be sent. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_TRUE(queue.runUntil([&] { return !state->reliability().hasSendTask(); }, 30));
    }
    // The events of every batch the server took, as "name.outcome" texts.
    std::vector<std::vector<std::string>> uploadedBatches() const {
        // One inner list for each request keeps the borders between batches, so two batches of one
        // event do not compare equal to one batch of two.
        std::vector<std::vector<std::string>> batches;
        for (const auto& request : server.requestsTo(kTelemetryPath)) {
            const Json body = Json::parse(request.body);
            std::vector<std::string> names;
            for (const auto& event : body.at("events"))
                names.push_back(event.at("name").get<std::string>() + "." + event.at("outcome").get<std::string>());
            batches.push_back(std::move(names));
        }
        return batches;
    }

    HttpsFixture server;
    std::shared_ptr<MemoryCredentialStore::State> credential = std::make_shared<MemoryCredentialStore::State>();
    int clientsMade = 0;
};

// --- the launch and the sign-in ---

TEST_F(AppStateReliabilityTest, TheFirstSignInRecordsTheLaunchOnceAndEveryLaterOneOnlyTheRecordingState) {
    makeState();
    signIn();
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused"));
    signIn(); // a session check that leaves the device signed in records the state again
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "recording_state.paused"));
    // Signing out empties the queue, so the next list shows only what the second sign-in adds.
    signOut();
    EXPECT_THAT(recorded(), IsEmpty());
    signIn();
    EXPECT_THAT(recorded(), ElementsAre("recording_state.paused"));
    // The mark outlives the sign-out, which is why the second sign-in brought no second launch
    // event.
    EXPECT_TRUE(state->reliabilityEvents().reliabilityLaunchRecorded());
}

TEST_F(AppStateReliabilityTest, AnUpdateScheduledByAnOlderBuildIsReportedInstalledAtTheLaunchAndForgotten) {
    bundle.buildNumber = "7";
    // The stored number is the build the update was scheduled from. Build 6 is older than the
    // running build 7, so the update counts as installed.
    defaults.set(AppState::pendingUpdateFromBuildKey, std::int64_t{6});
    makeState();
    EXPECT_EQ(defaults.integer(AppState::pendingUpdateFromBuildKey), 6) << "kept until the device signs in";
    signIn();
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "update_install.installed", "recording_state.paused"));
    // Removing the record once it is reported keeps the next launch from reporting the same update
    // again.
    EXPECT_FALSE(defaults.contains(AppState::pendingUpdateFromBuildKey));
}

// --- the recorder's phases ---

TEST_F(AppStateReliabilityTest, EveryPhaseChangeOfTheRecorderIsRecordedOnce) {
    makeState();
    signIn();
    // This takes the recorder through starting to recording, which accounts for two of the five
    // events expected below.
    recordWithBuffered(12);
    reportBuffered(13); // more seconds buffered: the phase stays
    auto pausing = spawn(queue, [this] { return state->recorder().pause(); });
    queue.runUntilIdle();
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "recording_state.starting",
                                        "recording_state.recording", "recording_state.paused"));
}

TEST_F(AppStateReliabilityTest, PhasesWhileSignedOutAreNotRecorded) {
    makeState();
    recordWithBuffered(12);
    // The telemetry is opened by hand, after the recording began, so the pause that follows is the
    // one phase change it could take.
    state->reliability().configure(true, true, state->hosted().hostedSessionRevision);
    auto pausing = spawn(queue, [this] { return state->recorder().pause(); });
    queue.runUntilIdle();
    EXPECT_THAT(recorded(), IsEmpty()) << "the recorder may take events, but the state is not signed in";
}

// --- the others' events, through the state's services ---

TEST_F(AppStateReliabilityTest, AnEventOfTheServicesCarriesItsElapsedTimeAndIsDroppedForAnEndedSession) {
    makeState();
    signIn();
    const Uuid session = state->hosted().hostedSessionRevision;
    // The second argument is a start time, not a length: 1.2345 seconds before now gives a
    // duration of 1234.5 milliseconds.
    state->services().recordReliability(NativeReliabilityEvent::captureSaved, queue.now() - 1.2345, session);
    // Only the revision changes and the device stays signed in, so the events already queued
    // survive, unlike after signOut().
    state->hosted().hostedSessionRevision = Uuid::random(); // a session reset
    state->services().recordReliability(NativeReliabilityEvent::captureFailed, queue.now() - 1, session);
    // Without a session there is nothing to compare with the current revision, so the event is
    // taken.
    state->services().recordReliability(NativeReliabilityEvent::reviewSubmitCancelled, std::nullopt, std::nullopt);
    EXPECT_THAT(recorded(), ElementsAre("launch.started", "recording_state.paused", "capture.saved",
                                        "review_submit.cancelled"));
    // The size is asserted first because the next line indexes the third record.
    ASSERT_EQ(state->reliability().queued().size(), 4u);
    const auto& saved = state->reliability().queued()[2];
    ASSERT_TRUE(saved.durationMs);
    EXPECT_NEAR(*saved.durationMs, 1234.5, 1e-6) << "milliseconds with their fraction";
}

// --- sharing ---

TEST_F(AppStateReliabilityTest, TurningSharingOnKeepsAPendingUpdateWhileSignedOut) {
    makeState();
    // The record is written while signed out, when no event can report it; clearing it now would
    // lose the update before a sign-in could tell of it.
    defaults.set(AppState::pendingUpdateFromBuildKey, std::int64_t{6});
    state->setShareReliabilityData(true);
    EXPECT_EQ(defaults.integer(AppState::pendingUpdateFromBuildKey), 6);
    EXPECT_THAT(recorded(), IsEmpty());
}

TEST_F(AppStateTelemetryUploadTest, TurningSharingOffForgetsThePendingUpdateAndSendsNothingMore) {
    makeState();
    signIn();
    state->recordUpdateEvent(MacUpdateEvent::scheduled);
    ASSERT_EQ(defaults.integer(AppState::pendingUpdateFromBuildKey), 7);
    // The sign-in's events are already waiting to go, so turning sharing off has a real task to
    // cancel.
    ASSERT_TRUE(state->reliability().hasSendTask());

    state->setShareReliabilityData(false);
    EXPECT_EQ(defaults.boolean(AppState::shareReliabilityDataKey), false);
    EXPECT_FALSE(defaults.contains(AppState::pendingUpdateFromBuildKey));
    EXPECT_THAT(recorded(), IsEmpty());
    EXPECT_FALSE(state->reliability().hasSendTask());

    state->recordReliability(NativeReliabilityEvent::captureSaved);
    // Moving past the delay matters here: a task that had survived, or an event taken after the
    // switch, would now show up as a request.
    sendWaitingBatch();
    EXPECT_THAT(server.requests(), IsEmpty());
}

// --- the upload ---

struct UploadCase {
    const char* name;
    bool sharing;
    bool signedIn;
    // The batches expected at the server, in order; an empty list means no request at all.
    std::vector<std::vector<std::string>> uploaded;
    // GoogleTest finds this through the argument's type and prints the name in place of the raw
    // bytes of the struct.
    friend void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryUploadCaseTest : public AppStateTelemetryUploadTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(TelemetryUploadCaseTest, ReachesTheServiceOnlyWhileSharingAndSignedIn) {
    // The choice is stored before the state exists, so it is in force from the first event on.
    defaults.set(AppState::shareReliabilityDataKey, GetParam().sharing);
    makeState();
    if (GetParam().signedIn) signIn();
    state->recordReliability(NativeReliabilityEvent::captureSaved);
    sendWaitingBatch();
    EXPECT_EQ(uploadedBatches(), GetParam().uploaded);
    // In the cases that send nothing this loop has no turns, and the comparison above carries the
    // whole check.
    for (const auto& request : server.requestsTo(kTelemetryPath))
        EXPECT_EQ(request.header("authorization"), "Bearer device-token-1");
}

// The three events are recorded before the delay runs out, so they travel in one batch. The last
// argument turns each name into part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SharingAndSignIn, TelemetryUploadCaseTest,
    ::testing::Values(UploadCase{"SharingAndSignedInSendsOneBatch", true, true,
                                 {{"launch.started", "recording_state.paused", "capture.saved"}}},
                      UploadCase{"SignedInWithoutSharingSendsNothing", false, true, {}},
                      UploadCase{"SharingWhileSignedOutSendsNothing", true, false, {}},
                      UploadCase{"NeitherSendsNothing", false, false, {}}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

TEST_F(AppStateTelemetryUploadTest, ASignOutDuringTheWaitDropsTheBatchAndTheNextSignInSendsItsOwn) {
    makeState();
    signIn();
    signOut();
    sendWaitingBatch();
    EXPECT_THAT(server.requests(), IsEmpty());
    signIn();
    sendWaitingBatch();
    // The launch event went with the dropped batch and is not recorded a second time, so the new
    // batch holds the recording state alone.
    EXPECT_EQ(uploadedBatches(), (std::vector<std::vector<std::string>>{{"recording_state.paused"}}));
}

// --- the sender itself ---

TEST_F(AppStateTelemetryUploadTest, TheSenderPassesTheUploadsErrorOnUnchanged) {
    server.on("POST", kTelemetryPath, HttpsFixture::json(429, R"({"error":{"code":"rate_limited"}})"));
    makeState();
    StateReliabilityHost host(*state);
    NativeTelemetryBatch batch{1, 7, 6, "x86_64", {NativeTelemetryRecord(NativeReliabilityEvent::launchStarted, {})}};
    Task<> sending = spawn(queue, [&] { return host.sendTelemetry(batch); });
    ASSERT_TRUE(queue.runUntil([&] { return sending.isSettled(); }, 30));
    // result() throws what the task failed with, and hostedErrorOf() hands back the hosted error
    // from it.
    const auto error = hostedErrorOf([&] { sending.result(); });
    ASSERT_TRUE(error);
    // The 429 answer arrives as the client's serviceUnavailable kind; the sender neither swallows
    // nor rewraps it.
    EXPECT_EQ(kindName(error->kind()), "serviceUnavailable");
    // A single request shows that the failed upload was not tried again by the sender.
    EXPECT_EQ(server.requestsTo(kTelemetryPath).size(), 1u);
}

TEST_F(AppStateTelemetryUploadTest, TheSenderOfAStateGoneBeforeItsUploadBeganSendsNothing) {
    makeState();
    StateReliabilityHost host(*state);
    NativeTelemetryBatch batch{1, 7, 6, "x86_64", {NativeTelemetryRecord(NativeReliabilityEvent::launchStarted, {})}};
    // The outer task creates the upload and destroys the state within one job, so the state is
    // gone before the upload's own job can run. The host outlives the state here and must cope
    // with that.
    Task<> sending = spawn(queue, [&]() -> Task<> {
        Task<> upload = host.sendTelemetry(batch); // begins in a later job
        state.reset();
        co_await upload;
    });
    ASSERT_TRUE(queue.runUntil([&] { return sending.isSettled(); }, 30));
    EXPECT_NO_THROW(sending.result());
    // The start-up's services are scripted and make no client, so a count of zero speaks for the
    // sender alone.
    EXPECT_EQ(clientsMade, 0);
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(AppStateReliabilityTest, WithoutAHostedServiceTheSenderFinishesWithoutSending) {
    makeState();
    // The plain fixture configures no service address; this guards that the sender really meets a
    // missing client.
    ASSERT_EQ(state->hostedClient(), nullptr);
    StateReliabilityHost host(*state);
    NativeTelemetryBatch batch{1, 7, 6, "x86_64", {NativeTelemetryRecord(NativeReliabilityEvent::launchStarted, {})}};
    Task<> sending = spawn(queue, [&] { return host.sendTelemetry(batch); });
    queue.runUntilIdle();
    ASSERT_TRUE(sending.isSettled());
    EXPECT_NO_THROW(sending.result());
}

} // namespace
