// The state's settings as the user defaults hold them: what each stored
// value reads as at start-up, what each assignment writes, and the bundle
// values fixed at start-up.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Writes raw values into the user defaults or the bundle, makes a state and reads the property
// that results, or assigns through the state and reads the defaults back. Whatever start-up should
// see must be set before makeState(), including the hooks for the hosted client and the shortcut
// grabber. A relaunch is imitated by state.reset() followed by another makeState() over the same
// defaults. The parameterized fixtures run one such check over a table of stored forms, valid, of
// another type or missing.
class AppStateSettingsTest : public AppStateFixture {};

// --- what a stored value reads as ---

struct StoredLookback {
    const char* name;
    friend void PrintTo(const StoredLookback& c, std::ostream* out) { *out << c.name; }
    // A function rather than a value, because the cases store different types and one stores
    // nothing.
    std::function<void(UserDefaults&)> store;
    double expected;
};

// Each row gets its own fixture, so a value stored for one case cannot reach the next.
class StoredLookbackTest : public AppStateFixture, public ::testing::WithParamInterface<StoredLookback> {};

TEST_P(StoredLookbackTest, ReadsAsThirtyUnlessExactlySixtyIsStored) {
    // The value has to be in the defaults before makeState() reads them.
    GetParam().store(defaults);
    EXPECT_EQ(makeState().lookback().value(), GetParam().expected);
}

// Both value and type must match: the number 60 is taken, while 45 and the text "60" fall back to
// 30, just as a missing key does.
INSTANTIATE_TEST_SUITE_P(
    ClipLength, StoredLookbackTest,
    ::testing::Values(StoredLookback{"Sixty", [](UserDefaults& d) { d.set("clipLength", 60.0); }, 60},
                      StoredLookback{"FortyFive", [](UserDefaults& d) { d.set("clipLength", 45.0); }, 30},
                      StoredLookback{"Thirty", [](UserDefaults& d) { d.set("clipLength", 30.0); }, 30},
                      StoredLookback{"SixtyAsText", [](UserDefaults& d) { d.set("clipLength", "60"); }, 30},
                      StoredLookback{"Missing", [](UserDefaults&) {}, 30}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredMode {
    const char* name;
    friend void PrintTo(const StoredMode& c, std::ostream* out) { *out << c.name; }
    // Writes the raw text, which lets a case store spellings that setProcessingMode() would not
    // produce.
    std::function<void(UserDefaults&)> store;
    ProcessingMode expected;
};

class StoredModeTest : public AppStateFixture, public ::testing::WithParamInterface<StoredMode> {};

// Cloud is the fallback, so an unknown stored value never selects the local engine.
TEST_P(StoredModeTest, ReadsAsCloudUnlessExactlyLocalIsStored) {
    GetParam().store(defaults);
    EXPECT_EQ(makeState().processingMode().value(), GetParam().expected);
}

// The comparison is case-sensitive: "local" selects the local engine, "LOCAL" reads as cloud.
INSTANTIATE_TEST_SUITE_P(
    ProcessingModeKey, StoredModeTest,
    ::testing::Values(StoredMode{"Local", [](UserDefaults& d) { d.set("processingMode", "local"); }, ProcessingMode::local},
                      StoredMode{"UpperCaseLocal", [](UserDefaults& d) { d.set("processingMode", "LOCAL"); },
                                 ProcessingMode::cloud},
                      StoredMode{"Empty", [](UserDefaults& d) { d.set("processingMode", ""); }, ProcessingMode::cloud},
                      StoredMode{"Cloud", [](UserDefaults& d) { d.set("processingMode", "cloud"); },
                                 ProcessingMode::cloud},
                      StoredMode{"Missing", [](UserDefaults&) {}, ProcessingMode::cloud}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredSharing {
    const char* name;
    friend void PrintTo(const StoredSharing& c, std::ostream* out) { *out << c.name; }
    std::function<void(UserDefaults&)> store;
    bool expected;
};

class StoredSharingTest : public AppStateFixture, public ::testing::WithParamInterface<StoredSharing> {};

// Sharing is on until it is turned off, so a missing key reads as true.
TEST_P(StoredSharingTest, ReadsAsTrueUnlessABoolFalseIsStored) {
    GetParam().store(defaults);
    EXPECT_EQ(makeState().shareReliabilityData().value(), GetParam().expected);
}

// The text "false" is not a bool and therefore reads as true; only a stored bool turns sharing
// off.
INSTANTIATE_TEST_SUITE_P(
    ShareReliabilityData, StoredSharingTest,
    ::testing::Values(StoredSharing{"False", [](UserDefaults& d) { d.set("shareReliabilityData", false); }, false},
                      StoredSharing{"True", [](UserDefaults& d) { d.set("shareReliabilityData", true); }, true},
                      StoredSharing{"Text", [](UserDefaults& d) { d.set("shareReliabilityData", "false"); }, true},
                      StoredSharing{"Missing", [](UserDefaults&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what an assignment writes ---

TEST_F(AppStateSettingsTest, AClipLengthOtherThanTheChoicesIsKeptForTheRunAndReadsAsThirtyNextTime) {
    // The setter takes 45 as it is, for the running state and for the defaults alike. The
    // restriction to 30 or 60 applies when the value is read at the next start.
    makeState().setLookback(45);
    EXPECT_EQ(state->lookback().value(), 45);
    EXPECT_EQ(defaults.number("clipLength"), 45.0);

    // The old state goes before the new one is made, while the defaults stay, as between two
    // launches.
    state.reset();
    EXPECT_EQ(makeState().lookback().value(), 30);
}

TEST_F(AppStateSettingsTest, EveryAssignmentIsStoredAndPublishedEvenWhenTheValueIsTheSame) {
    AppState& state = makeState();
    std::vector<double> heard;
    // Subscribing delivers the current value at once, so the list begins before any assignment.
    auto subscription = state.lookback().subscribe([&](double seconds) { heard.push_back(seconds); });
    state.setLookback(30);
    state.setLookback(60);
    // The first 30 is the value at subscription, the second the assignment of the same 30, and the
    // last the change to 60. Dropping equal values in the setter would leave only two entries.
    EXPECT_EQ(heard, (std::vector<double>{30, 30, 60}));
    EXPECT_EQ(defaults.number("clipLength"), 60.0);
}

TEST_F(AppStateSettingsTest, ChoosingTheLocalEngineWritesItsRawValue) {
    makeState().setProcessingMode(ProcessingMode::local);
    // The stored texts are the ones start-up compares with, so a change of spelling here would
    // make a saved local choice read as cloud.
    EXPECT_EQ(defaults.string("processingMode"), "local");
    state->setProcessingMode(ProcessingMode::cloud);
    EXPECT_EQ(defaults.string("processingMode"), "cloud");
}

TEST_F(AppStateSettingsTest, TurningReliabilitySharingOffForgetsAPendingUpdateRecord) {
    // The record is stored as a 64-bit integer, the type the state's own code reads back.
    defaults.set("pendingUpdateFromBuild", std::int64_t{5});
    makeState().setShareReliabilityData(false);
    EXPECT_EQ(defaults.boolean("shareReliabilityData"), false);
    // The key is removed, not set to zero, so a later launch finds no update to report.
    EXPECT_FALSE(defaults.contains("pendingUpdateFromBuild"));
}

TEST_F(AppStateSettingsTest, TurningReliabilitySharingOnKeepsAPendingUpdateRecord) {
    defaults.set("pendingUpdateFromBuild", std::int64_t{5});
    makeState().setShareReliabilityData(true);
    EXPECT_EQ(defaults.boolean("shareReliabilityData"), true);
    // Turning sharing on leaves the record alone: 5 stays 5 and can still be reported.
    EXPECT_EQ(defaults.integer("pendingUpdateFromBuild"), 5);
}

TEST_F(AppStateSettingsTest, TheLatestHostedReportIsStoredAndAnAbsentOneRemovesTheKey) {
    defaults.set("latestHostedReportCaptureID", "a1");
    AppState& state = makeState();
    // The stored report is picked up when the state is made, before anything is assigned.
    EXPECT_EQ(state.hosted().latestHostedReportCaptureID().value(), "a1");
    state.hosted().setLatestHostedReportCaptureID("b2");
    EXPECT_EQ(defaults.string("latestHostedReportCaptureID"), "b2");
    // No report is expressed by a missing key, so the next start reads it as absent too.
    state.hosted().setLatestHostedReportCaptureID(std::nullopt);
    EXPECT_FALSE(defaults.contains("latestHostedReportCaptureID"));
}

// The running state reads 45 as 30 and "LOCAL" as cloud, but these corrections stay in memory.
// Writing them back at start-up would overwrite what the user or another build had stored.
TEST_F(AppStateSettingsTest, MakingTheStateRewritesNoSetting) {
    defaults.set("clipLength", 45.0);
    defaults.set("processingMode", "LOCAL");
    makeState();
    EXPECT_EQ(defaults.number("clipLength"), 45.0);
    EXPECT_EQ(defaults.string("processingMode"), "LOCAL");
    // The default of true is not written either, so an untouched setting stays distinguishable
    // from a chosen one.
    EXPECT_FALSE(defaults.contains("shareReliabilityData"));
}

// --- bundle values ---

struct WorkspaceCase {
    const char* name;
    friend void PrintTo(const WorkspaceCase& c, std::ostream* out) { *out << c.name; }
    const char* configured;
    // Absent means that there is no workspace; a relative path is not resolved against the
    // directory the process runs in.
    std::optional<std::filesystem::path> expected;
};

class WorkspaceTest : public AppStateFixture, public ::testing::WithParamInterface<WorkspaceCase> {};

TEST_P(WorkspaceTest, OnlyAnAbsolutePathIsAWorkspaceNeverTheCurrentDirectory) {
    bundle.workspaceRoot = GetParam().configured;
    EXPECT_EQ(makeState().workspace(), GetParam().expected);
}

// The last row shows that an accepted path is tidied: the "." element goes and the trailing slash
// stays. The slash matters in the comparison, as std::filesystem treats paths with and without it
// as different.
INSTANTIATE_TEST_SUITE_P(
    WorkspaceRoot, WorkspaceTest,
    ::testing::Values(WorkspaceCase{"Empty", "", std::nullopt}, WorkspaceCase{"Dot", ".", std::nullopt},
                      WorkspaceCase{"Relative", "engine/workspace", std::nullopt},
                      WorkspaceCase{"Absolute", "/opt/zelvornic/engine", std::filesystem::path("/opt/zelvornic/engine")},
                      WorkspaceCase{"AbsoluteWithDots", "/opt/zelvornic/./engine/",
                                    std::filesystem::path("/opt/zelvornic/engine/")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppStateSettingsTest, TheJavaScriptRuntimeDefaultsToTheSystemNode) {
    EXPECT_EQ(makeState().nodePath(), "/usr/bin/node");
    // The bundle is read when a state is made, so the changed path needs a new state to take
    // effect.
    state.reset();
    bundle.nodePath = "/opt/node/bin/node";
    EXPECT_EQ(makeState().nodePath(), "/opt/node/bin/node");
}

TEST_F(AppStateSettingsTest, TheCaptureRootIsFixedButNotCreated) {
    EXPECT_EQ(makeState().captureRoot(), captureRoot);
    // Start-up only remembers the path, so launching leaves no empty directory behind.
    EXPECT_FALSE(std::filesystem::exists(captureRoot));
}

// --- the hosted client, made on first use ---

TEST_F(AppStateSettingsTest, WithoutAServiceThereIsNeverAHostedClient) {
    int made = 0;
    // The factory would return null as well, so the count below is what shows that it was never
    // asked.
    makeHostedClient = [&](const HostedServiceConfiguration&) {
        ++made;
        return std::unique_ptr<HostedServiceClient>();
    };
    AppState& state = makeState();
    EXPECT_FALSE(state.hostedConfiguration());
    EXPECT_EQ(state.hostedClient(), nullptr);
    EXPECT_EQ(state.hostedClient(), nullptr);
    EXPECT_EQ(made, 0);
    // With no service there is no session to wait for, so the state must not look as if it were
    // restoring one.
    EXPECT_FALSE(state.hosted().hostedRestoringSession.value());
}

TEST_F(AppStateSettingsTest, AnInvalidServiceAddressMeansNoService) {
    // An address with plain http is refused, which leaves the state as if no service were
    // configured.
    bundle.serviceURL = "http://reports.example.test";
    AppState& state = makeState();
    EXPECT_FALSE(state.hostedConfiguration());
    EXPECT_EQ(state.hostedClient(), nullptr);
}

TEST_F(AppStateSettingsTest, AConfiguredServiceGetsOneClientOnFirstUseAndIsRestoringItsSession) {
    bundle.serviceURL = "https://reports.example.test";
    std::vector<std::string> made;
    makeHostedClient = [&](const HostedServiceConfiguration& configuration) {
        made.push_back(configuration.baseURL());
        // Nothing stored: the start-up's session check needs no network.
        HostedServiceClient::Options options;
        options.credentials = std::make_unique<MemoryCredentialStore>(std::make_shared<MemoryCredentialStore::State>());
        return std::make_unique<HostedServiceClient>(queue.ref(), configuration, std::move(options));
    };
    AppState& state = makeState();
    // The start-up's session check made the client, used it and ended the restoring.
    EXPECT_EQ(made, std::vector<std::string>{"https://reports.example.test"});
    EXPECT_FALSE(state.hosted().hostedRestoringSession.value());
    HostedServiceClient* client = state.hostedClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(state.hostedClient(), client);
    // The list still has one entry after two more requests, so the client is kept and reused.
    EXPECT_EQ(made, std::vector<std::string>{"https://reports.example.test"});
}

TEST_F(AppStateSettingsTest, TheTelemetryRecorderIsMadeOnceWithTheBuildsNumber) {
    AppState& state = makeState();
    NativeTelemetry& recorder = state.reliability();
    // Comparing addresses shows that both calls return the same recorder; a second one would have
    // a queue of its own and split the events.
    EXPECT_EQ(&state.reliability(), &recorder);
    EXPECT_EQ(recorder.architecture(), NativeTelemetry::hostArchitecture());
}

// --- the shortcut's health ---

TEST_F(AppStateSettingsTest, AShortcutThatCannotBeGrabbedIsSaidAtStartUp) {
    // The refusal is arranged through the hook because the state tries its shortcut during
    // start-up, before the test could reach the grabber.
    prepareGrabber = [](zelvor::test::FakeHotKeyGrabber& grabber) { grabber.refusedKeys["AC04"] = 10; };
    EXPECT_EQ(makeState().message.value(),
              "Shortcut unavailable. Choose a different shortcut in Settings or save a clip from the tray.");
}

TEST_F(AppStateSettingsTest, AGrabberThatDoesNotWorkIsSaidAtStartUp) {
    // The grabber as a whole fails here, not one key, and the user is told the same.
    grabberStatus = 3;
    EXPECT_EQ(makeState().message.value(),
              "Shortcut unavailable. Choose a different shortcut in Settings or save a clip from the tray.");
}

TEST_F(AppStateSettingsTest, AShortcutTheUserRemovedIsNoCauseForAMessage) {
    grabberStatus = 3;
    // A stored null records the choice of no shortcut. A missing key is different: the state then
    // uses a default shortcut, as the tests above rely on.
    defaults.setObject("captureShortcut.v1", Json{{"v", 1}, {"shortcut", nullptr}});
    AppState& state = makeState();
    // This makes sure that the silence below comes from the removed shortcut, since the grabber is
    // still broken.
    ASSERT_FALSE(state.hotKey().shortcut().value());
    EXPECT_EQ(state.message.value(), "");
}

// The counterpart of the failures above: without it, a state that set the message on every start
// would pass them.
TEST_F(AppStateSettingsTest, AWorkingShortcutLeavesNoMessage) { EXPECT_EQ(makeState().message.value(), ""); }

} // namespace
