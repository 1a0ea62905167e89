/*
 * Tests DiagnosticsBuffer, which holds a network history and a system history under shared limits
 * and a generation number. start() begins both histories at one time, observations are recorded
 * straight into network() and system(), and snapshot() cuts the same interval out of both and
 * joins it with the environment it is given. Each start and each reset raises the generation, even
 * a start whose time is refused.
 */
#include "ZelvorCore/Diagnostics/DiagnosticsBuffer.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::test;

namespace {

using std::nullopt;
using Status = NetworkPathState::Status;
using Interface = NetworkPathState::Interface;
using Thermal = SystemState::Thermal;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(DiagnosticsBuffer, ClampsDurationAndEntryLimit) {
    struct Case {
        double duration;
        int entries;
        double expectedDuration;
        int expectedEntries;
    } cases[] = {{nan, 1000, 120, 127}, {-5, 0, 0, 1}, {60, 127, 60, 127}, {inf, 64, 120, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " s, " + std::to_string(c.entries));
        const DiagnosticsBuffer buffer(c.duration, c.entries);
        EXPECT_EQ(buffer.maximumDuration(), c.expectedDuration);
        EXPECT_EQ(buffer.maximumEntries(), c.expectedEntries);
        // One limit is read from each history, which shows that the clamped values, not the raw
        // arguments, were passed on.
        EXPECT_EQ(buffer.network().maximumDuration(), c.expectedDuration);
        EXPECT_EQ(buffer.system().maximumEntries(), c.expectedEntries);
        EXPECT_EQ(buffer.generation(), 0);
        EXPECT_FALSE(buffer.isMonitoring());
        EXPECT_TRUE(buffer.network().entries().empty());
        EXPECT_EQ(buffer.system().startedAt(), nullopt);
    }
}

TEST(DiagnosticsBuffer, StartBeginsBothHistoriesUnderANewGeneration) {
    // A system state known at the start is recorded at the start time itself, so it takes the
    // placeholder's place instead of following it. One known field is enough: a thermal state
    // without a power mode counts as observed.
    struct Case {
        const char* name;
        SystemState state;
        DiagnosticTimeline<SystemState>::Entry systemEntry;
    } cases[] = {
        {"known state replaces the placeholder", {false, Thermal::nominal}, {50, 50, {false, Thermal::nominal}}},
        {"placeholder state stays unobserved", SystemState::unknown(), {50, nullopt, SystemState::unknown()}},
        {"thermal state alone is a known state", {nullopt, Thermal::serious}, {50, 50, {nullopt, Thermal::serious}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsBuffer buffer(60, 127);
        EXPECT_EQ(buffer.start(50, c.state), 1);
        EXPECT_TRUE(buffer.isMonitoring());
        // start() is given no network state, so this history begins with the placeholder in every
        // case.
        EXPECT_EQ(buffer.network().entries(),
                  (std::vector<DiagnosticTimeline<NetworkPathState>::Entry>{{50, nullopt, NetworkPathState::unknown()}}));
        EXPECT_EQ(buffer.system().entries(), (std::vector{c.systemEntry}));
        for (const auto& timeline : {buffer.system().startedAt(), buffer.system().retainedFrom(),
                                     buffer.system().latestTime(), buffer.network().startedAt(),
                                     buffer.network().retainedFrom(), buffer.network().latestTime()})
            EXPECT_EQ(timeline, 50);
    }
}

TEST(DiagnosticsBuffer, ResetForgetsTheHistoriesAndKeepsTheLimits) {
    DiagnosticsBuffer buffer(30, 5);
    buffer.start(10, {true, Thermal::fair});
    buffer.network().record(wifi(), 11);
    buffer.reset();
    // The start made generation 1 and the reset 2; the start further down makes 3. The number does
    // not return to 0 with the histories, so work from an earlier run can be told from work of the
    // current one.
    EXPECT_EQ(buffer.generation(), 2);
    EXPECT_FALSE(buffer.isMonitoring());
    EXPECT_TRUE(buffer.network().entries().empty());
    EXPECT_TRUE(buffer.system().entries().empty());
    EXPECT_EQ(buffer.network().latestTime(), nullopt);
    EXPECT_EQ(buffer.system().retainedFrom(), nullopt);
    EXPECT_EQ(buffer.maximumDuration(), 30);
    EXPECT_EQ(buffer.maximumEntries(), 5);

    // Observations arriving while idle are not recorded.
    buffer.network().record(offline(), 12);
    EXPECT_TRUE(buffer.network().entries().empty());

    EXPECT_EQ(buffer.start(20, SystemState::unknown()), 3);
    EXPECT_EQ(buffer.network().entries().size(), 1u);
}

TEST(DiagnosticsBuffer, StartAtANonFiniteTimeLeavesTheBufferIdle) {
    for (double time : {nan, inf, -inf}) {
        SCOPED_TRACE(time);
        DiagnosticsBuffer buffer(60, 127);
        buffer.start(5, {true, Thermal::critical});
        // The buffer was already running, so this shows that a refused start still ends the
        // earlier run: the generation rises to 2 and the entries from time 5 are gone.
        EXPECT_EQ(buffer.start(time, {true, Thermal::critical}), 2);
        EXPECT_FALSE(buffer.isMonitoring());
        EXPECT_EQ(buffer.network().startedAt(), nullopt);
        EXPECT_TRUE(buffer.system().entries().empty());

        // An idle buffer can still be asked for a snapshot. Each channel then holds one
        // placeholder sample at 0 and is not marked as truncated.
        const CaptureDiagnostics diagnostics = buffer.snapshot(3, 9, sampleEnvironment());
        EXPECT_EQ(diagnostics.networkPath,
                  (DiagnosticChannel<NetworkPathSample>{false, {{0, nullopt, Status::unknown, {}, nullopt, nullopt}}}));
        EXPECT_EQ(diagnostics.systemState,
                  (DiagnosticChannel<SystemStateSample>{false, {{0, nullopt, nullopt, Thermal::unknown}}}));
        // Absent optional fields, such as the observation time and the two network flags, are left
        // out of the JSON instead of written as null. The interface list stays, as an empty array.
        EXPECT_EQ(toJson(diagnostics.networkPath),
                  decodeJson(R"({"historyTruncated":false,"samples":[{"atSeconds":0,"interfaceTypes":[],"status":"unknown"}]})"));
        EXPECT_EQ(toJson(diagnostics.systemState),
                  decodeJson(R"({"historyTruncated":false,"samples":[{"atSeconds":0,"thermalState":"unknown"}]})"));
    }
}

TEST(DiagnosticsBuffer, SnapshotCutsAndRebasesTheClipInterval) {
    DiagnosticsBuffer buffer(60, 127);
    buffer.start(100.0, SystemState::unknown());
    buffer.network().record(wifi(), 100.5);
    buffer.system().record({false, Thermal::nominal}, 101);
    buffer.network().record(offline(), 131.0);
    buffer.system().record({true, Thermal::fair}, 139.5);
    buffer.system().record({true, Thermal::serious}, 140.0); // at the end: left out

    // Both channels are rebased by 120. The wifi state seen at 100.5 is in effect at the start and
    // carries 100.5 - 120 = -19.5 as its observation time, the nominal state -19. The change at
    // 131 lands at 11 and the one at 139.5 at 19.5.
    const CaptureDiagnostics diagnostics = buffer.snapshot(120.0, 140.0, sampleEnvironment());
    EXPECT_EQ(diagnostics.v, 1);
    EXPECT_EQ(diagnostics.timeReference, "clip");
    EXPECT_EQ(diagnostics.environment, sampleEnvironment());
    EXPECT_EQ(diagnostics.networkPath,
              (DiagnosticChannel<NetworkPathSample>{false,
                                                    {{0, -19.5, Status::satisfied, {Interface::wifi}, false, false},
                                                     {11, 11, Status::unsatisfied, {}, false, false}}}));
    EXPECT_EQ(diagnostics.systemState,
              (DiagnosticChannel<SystemStateSample>{
                  false, {{0, -19, false, Thermal::nominal}, {19.5, 19.5, true, Thermal::fair}}}));
}

TEST(DiagnosticsBuffer, SnapshotFlagsAHistoryWhoseBeginningWasDropped) {
    // Three entries a history: by the time of the last record everything before 125 is gone.
    DiagnosticsBuffer buffer(60, 3);
    buffer.start(100, SystemState::unknown());
    buffer.network().record(wifi(), 110);
    buffer.network().record(offline(), 125);
    buffer.network().record(wifi(), 130);
    buffer.network().record(offline(), 135);
    ASSERT_EQ(buffer.network().retainedFrom(), 125);

    // The clip begins at 120, five seconds before the kept part, so the network channel opens with
    // the placeholder and the first kept entry follows at 125 - 120 = 5. Truncation is judged for
    // each channel by itself.
    const CaptureDiagnostics diagnostics = buffer.snapshot(120, 140, sampleEnvironment());
    EXPECT_EQ(diagnostics.networkPath,
              (DiagnosticChannel<NetworkPathSample>{true,
                                                    {{0, nullopt, Status::unknown, {}, nullopt, nullopt},
                                                     {5, 5, Status::unsatisfied, {}, false, false},
                                                     {10, 10, Status::satisfied, {Interface::wifi}, false, false},
                                                     {15, 15, Status::unsatisfied, {}, false, false}}}));
    // The system history never filled up, so it is complete.
    EXPECT_EQ(diagnostics.systemState,
              (DiagnosticChannel<SystemStateSample>{false, {{0, nullopt, nullopt, Thermal::unknown}}}));
}

TEST(DiagnosticsBuffer, SnapshotOfAnEmptyIntervalHasNoSamples) {
    DiagnosticsBuffer buffer(60, 127);
    buffer.start(100, {false, Thermal::nominal});
    // The first pair is an empty interval, the second one ends before it starts. Both give empty
    // arrays, without even the placeholder.
    for (const auto& [start, end] : {std::pair{110.0, 110.0}, {110.0, 105.0}}) {
        const Json json = toJson(buffer.snapshot(start, end, sampleEnvironment()));
        EXPECT_EQ(json["networkPath"]["samples"], Json::array());
        EXPECT_EQ(json["systemState"]["samples"], Json::array());
        EXPECT_EQ(json["networkPath"]["historyTruncated"], false);
    }
}

TEST(DiagnosticsBuffer, ACopyIsIndependentOfTheLiveBuffer) {
    DiagnosticsBuffer live(60, 127);
    live.start(0, SystemState::unknown());
    live.network().record(wifi(), 1);
    // The copy has its own histories: it keeps the placeholder and the wifi entry, hence two
    // samples, while the later record and the reset reach the live buffer alone.
    const DiagnosticsBuffer copy = live;
    live.network().record(offline(), 2);
    live.reset();
    EXPECT_EQ(copy.snapshot(0, 10, sampleEnvironment()).networkPath.samples.size(), 2u);
    EXPECT_TRUE(copy.isMonitoring());
}

} // namespace
