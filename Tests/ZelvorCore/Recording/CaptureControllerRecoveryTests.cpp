/*
 * Drives the recording controller through failures, retries, restarts and suspensions, with fake
 * engines on a virtual clock, so that an hour of waiting costs nothing. A test usually starts
 * recording through the harness, hands a report or a user stop to one of the engines, drains the
 * main queue and then looks at phase, intent, engine count and log lines. Engines are numbered
 * from 1 in the order they are made, so a second engine is the sign of a restart or retry. Two
 * rules run through the tests: a newer action replaces an attempt still waiting, and no engine is
 * made before earlier ones have finished stopping.
 */
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Kind = CaptureFailure::Kind;

namespace {

// Filters on the event field alone and keeps log order, so index 0 is the earliest line of that
// event and the reason can be checked separately.
std::vector<std::string> linesOf(const ControllerHarness& h, const std::string& event) {
    std::vector<std::string> found;
    for (const auto& line : h.lifecycleLines())
        if (lineField(line, "event") == event) found.push_back(line);
    return found;
}

// ---- Failures by kind ---------------------------------------------------

struct FailureCase {
    Kind kind;
    // Phase expected once the failure has been handled, before any retry delay has passed.
    CapturePhase phase;
    const char* status;
    // Whether the wish to record survives the failure. When it does not, only a new explicit start
    // records again.
    bool intentAfter;
    // Whether lastError holds a text for the user. lastFailure is set for every kind, including
    // those that show no error.
    bool errorShown;
    // Whether a second engine appears without anyone asking for it.
    bool retried;
};

// GoogleTest finds this overload by argument lookup and prints the kind in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << rawValue(c.kind); }

class FailureKinds : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureKinds, AReportThatStoppedRunningIsHandledByItsKind) {
    const FailureCase c = GetParam();
    ControllerHarness h;
    h.startRecording();
    const CaptureFailure failure = failureOf(c.kind);
    h.engines.last().report(stoppedStatus(failure));
    h.main.runUntilIdle();

    // The failed engine is cut off and also stopped, even though it has reported that it no longer
    // runs.
    EXPECT_TRUE(h.engines.at(1).invalidated);
    EXPECT_TRUE(h.engines.at(1).stopped);
    EXPECT_EQ(h.controller->phase().value(), c.phase);
    EXPECT_EQ(h.controller->status().value(), c.status);
    EXPECT_EQ(h.controller->desiredRecording().value(), c.intentAfter);
    EXPECT_EQ(h.controller->lastFailure().value(), failure);
    EXPECT_EQ(h.controller->lastError().value().has_value(), c.errorShown);
    EXPECT_EQ(h.controller->needsScreenAccess(), c.kind == Kind::permission);
    // The start adds true and a failure that ends the intent adds false. Comparing the whole list
    // also catches a change that is announced twice.
    const std::vector<bool> expectedChanges = c.intentAfter ? std::vector<bool>{true} : std::vector<bool>{true, false};
    EXPECT_EQ(h.intentChanges, expectedChanges);

    const auto stopped = linesOf(h, "stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(lineField(stopped[0], "reason"), rawValue(c.kind));
    EXPECT_EQ(lineField(stopped[0], "error_domain"), "other");
    EXPECT_EQ(lineField(stopped[0], "error_code"), "7");

    // An hour is far beyond the longest delay of 60 s, so a kind that must not retry has had every
    // chance to. A retried kind stops at two engines because the second one starts without an
    // error and reports nothing.
    h.main.advance(3600);
    EXPECT_EQ(h.engines.count(), c.retried ? 2u : 1u);
}

TEST_P(FailureKinds, AFailedStartIsHandledAndRethrownUnlessItEndsTheIntent) {
    const FailureCase c = GetParam();
    ControllerHarness h;
    h.engines.scripts.push_back(EngineScript{errorOf(c.kind)});
    Task<> started = h.start();
    ASSERT_TRUE(started.isSettled());
    EXPECT_EQ(h.controller->phase().value(), c.phase);
    // A start that ends because recording is no longer wanted counts as finished, not failed. The
    // other kinds reach the caller as an exception, even transient ones for which a retry is
    // already scheduled.
    if (endsRecordingIntent(c.kind)) {
        EXPECT_NO_THROW(started.result());
    } else {
        EXPECT_THROW(started.result(), CaptureFailure);
    }
}

class BlockingKinds : public ::testing::TestWithParam<FailureCase> {};

// Uses the kinds that keep the intent but wait for the user. Ending a suspension or choosing a
// display launches an engine in other states, so each is tried here and must leave both phase and
// engine count alone.
TEST_P(BlockingKinds, BlockedRecoveryOutlastsSuspensionsUntilAnExplicitStart) {
    const FailureCase c = GetParam();
    ControllerHarness h;
    h.startRecording();
    h.engines.last().report(stoppedStatus(failureOf(c.kind)));
    h.main.runUntilIdle();
    h.controller->setSuspension("system_sleep", true);
    // The blocked phase is not overwritten by suspended, so the user still sees what needs
    // attention.
    EXPECT_EQ(h.controller->phase().value(), c.phase);
    h.controller->setSuspension("system_sleep", false);
    h.main.advance(3600);
    EXPECT_EQ(h.controller->phase().value(), c.phase);
    h.selectDisplay(3);
    EXPECT_EQ(h.controller->phase().value(), c.phase);
    EXPECT_EQ(h.engines.count(), 1u);

    // The explicit start is the one action that lifts the block. It also clears the old failure
    // before the new engine has reported anything.
    h.start();
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    EXPECT_FALSE(h.controller->lastFailure().value());
}

// Shared by both suites. BlockingKinds takes the whole array, but FailureKinds picks its rows by
// index, so a row added here must be added there as well.
const FailureCase kBlockingCases[] = {
    {Kind::permission, CapturePhase::permissionRequired, "The display is not answering", true, true, false},
    {Kind::missingEntitlement, CapturePhase::unavailable, "Rewind unavailable", true, true, false},
    {Kind::other, CapturePhase::unavailable, "Rewind unavailable", true, true, false},
};

// Names each case by its kind. GoogleTest requires unique names within a suite, so a kind can
// appear only once in each list.
std::string kindName(const ::testing::TestParamInfo<FailureCase>& info) {
    return std::string(rawValue(info.param.kind));
}

INSTANTIATE_TEST_SUITE_P(CaptureController, BlockingKinds, ::testing::ValuesIn(kBlockingCases), kindName);

// To the blocking kinds this adds two that end the intent and two that are retried.
INSTANTIATE_TEST_SUITE_P(
    CaptureController, FailureKinds,
    ::testing::Values(
        kBlockingCases[0], kBlockingCases[1], kBlockingCases[2],
        FailureCase{Kind::userStopped, CapturePhase::paused, "Rewind stopped by you", false, false, false},
        FailureCase{Kind::unclassifiedStop, CapturePhase::paused, "Rewind stopped \u00b7 resume when ready", false,
                    false, false},
        FailureCase{Kind::transient, CapturePhase::recovering, "Rewind interrupted \u00b7 retrying automatically",
                    true, true, true},
        FailureCase{Kind::sourceUnavailable, CapturePhase::recovering,
                    "Rewind interrupted \u00b7 retrying automatically", true, true, true}),
    kindName);

// ---- Retry schedule -----------------------------------------------------

TEST(CaptureControllerRecovery, ConsecutiveTransientFailuresWait1_15_30_60And60Seconds) {
    ControllerHarness h;
    // Set as the default script, so every engine fails to start and the failure count is never
    // reset.
    h.engines.defaultScript.startError = errorOf(Kind::transient);
    h.start();
    // Each start adds the next delay: 0, then 1, 1+15=16, 16+30=46, 46+60=106 and 106+60=166.
    // Stopping at 166.5 includes the sixth start and leaves its retry, due at 226, pending.
    h.main.advance(166.5);
    std::vector<double> startedAt;
    for (const auto& engine : h.engines.made) startedAt.push_back(engine->startedAt);
    EXPECT_EQ(startedAt, (std::vector<double>{0, 1, 16, 46, 106, 166}));

    const auto scheduled = linesOf(h, "retry_scheduled");
    // Six failures give six schedules, although the last has not fired. The attempt field counts
    // failures from 1.
    ASSERT_EQ(scheduled.size(), 6u);
    const char* delays[] = {"1.000000", "15.000000", "30.000000", "60.000000", "60.000000", "60.000000"};
    for (std::size_t i = 0; i < scheduled.size(); ++i) {
        EXPECT_EQ(lineField(scheduled[i], "delay_seconds"), delays[i]) << i;
        EXPECT_EQ(lineField(scheduled[i], "attempt"), std::to_string(i + 1)) << i;
        EXPECT_EQ(lineField(scheduled[i], "reason"), "transient");
    }
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recovering);
    EXPECT_EQ(h.controller->lastError().value(), "The screen stream stopped.");
}

TEST(CaptureControllerRecovery, RecoveringMovesToStartingWhenTheDelayHasPassed) {
    ControllerHarness h;
    // Only the first engine is scripted to fail; the second follows the default script and starts
    // normally.
    h.engines.scripts.push_back(EngineScript{errorOf(Kind::sourceUnavailable)});
    h.start();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recovering);
    // Checks the 1 s delay from both sides: nothing at 0.99 s, a new engine at exactly 1 s.
    h.main.advance(0.99);
    EXPECT_EQ(h.engines.count(), 1u);
    h.main.advance(0.01);
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    h.engines.last().report(runningStatus(1));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
}

struct StabilityCase {
    // Healthy time as the engine reports it. The virtual clock moves only 1 s in this test, so the
    // controller must go by the report.
    double healthySeconds;
    // Delay expected for the failure that follows the healthy period.
    double nextDelay;
    bool stableLogged;
};

void PrintTo(const StabilityCase& c, std::ostream* os) { *os << c.healthySeconds << " s healthy"; }

class StableSource : public ::testing::TestWithParam<StabilityCase> {};

// The first start fails, which makes the count 1. After 599.9 healthy seconds the next failure is
// the second in a row and waits 15 s; at 600 the count has gone back to 0, so the next failure is
// a first one again and waits 1 s. The limit itself counts as stable.
TEST_P(StableSource, TheFailureCountStartsOverAfter600SecondsOfHealthySource) {
    const StabilityCase c = GetParam();
    ControllerHarness h;
    h.engines.scripts = {EngineScript{errorOf(Kind::transient)}, EngineScript{}};
    h.start();
    h.main.advance(1);
    ASSERT_EQ(h.engines.count(), 2u);
    h.engines.last().report(runningStatus(60, c.healthySeconds));
    h.main.runUntilIdle();
    EXPECT_EQ(linesOf(h, "stable").size(), c.stableLogged ? 1u : 0u);
    if (c.stableLogged) {
        // The line is logged after the reset, so it shows the new count.
        EXPECT_EQ(lineField(linesOf(h, "stable")[0], "attempt"), "0");
    }

    h.engines.last().report(stoppedStatus(failureOf(Kind::transient)));
    h.main.runUntilIdle();
    const auto scheduled = linesOf(h, "retry_scheduled");
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(std::stod(lineField(scheduled[1], "delay_seconds")), c.nextDelay);
}

INSTANTIATE_TEST_SUITE_P(CaptureControllerRecovery, StableSource,
                         ::testing::Values(StabilityCase{599.9, 15, false}, StabilityCase{600, 1, true},
                                           StabilityCase{4000, 1, true}),
                         [](const auto& info) {
                             // Test names may not contain a dot, so 599.9 becomes
                             // 599_9SecondsHealthy.
                             std::string seconds = ::testing::PrintToString(info.param.healthySeconds);
                             std::replace(seconds.begin(), seconds.end(), '.', '_');
                             return seconds + "SecondsHealthy";
                         });

TEST(CaptureControllerRecovery, RecoveryPolicyDelays) {
    const CaptureRecoveryPolicy policy = CaptureRecoveryPolicy::standard();
    // The count starts at 1 for the first failure, and 0 is treated the same. From the fourth
    // failure on the delay stays at 60 s, however high the count goes.
    const std::pair<int, double> cases[] = {{0, 1}, {1, 1}, {2, 15}, {3, 30}, {4, 60}, {5, 60}, {50, 60}};
    for (const auto& [failures, delay] : cases) EXPECT_EQ(policy.delayFor(failures), delay) << failures;
    EXPECT_EQ(policy.stableSourceSeconds, 600);
    // With an empty list of delays the policy falls back on its second value, here 9.
    EXPECT_EQ((CaptureRecoveryPolicy{{}, 9, 1}.delayFor(1)), 9);
}

TEST(CaptureControllerRecovery, APendingRetryEndsQuietlyWhenANewerActionSupersedesIt) {
    ControllerHarness h;
    h.engines.scripts.push_back(EngineScript{errorOf(Kind::transient)});
    h.start();
    // The retry is due after 1 s when the suspension replaces it. The 100 s that follow show that
    // it no longer makes an engine.
    h.controller->setSuspension("system_sleep", true);
    h.main.advance(100);
    EXPECT_EQ(h.engines.count(), 1u);
    // The end of the suspension launches at once instead of serving out the old delay. The second
    // long wait then makes sure that no leftover retry adds a third engine.
    h.controller->setSuspension("system_sleep", false);
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 2u);
    h.main.advance(100);
    EXPECT_EQ(h.engines.count(), 2u);
}

// ---- One engine at a time ------------------------------------------------

TEST(CaptureControllerRecovery, ANewEngineStartsOnlyAfterEveryEarlierTeardownHasFinished) {
    ControllerHarness h;
    // Stops stay unfinished until releaseStop is called, which makes the overlap of old and new
    // engines visible.
    h.engines.defaultScript.holdStop = true;
    h.startRecording();
    h.controller->setSuspension("display_sleep", true);
    h.controller->setSuspension("display_sleep", false);
    h.main.runUntilIdle();
    // The controller already says starting although no engine has been made: the attempt is
    // waiting for the first engine's stop.
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    EXPECT_EQ(h.engines.count(), 1u);
    // A second restart while the first stop is still running queues behind it.
    h.controller->resetEpoch("display_changed");
    h.main.advance(30);
    EXPECT_EQ(h.engines.count(), 1u);

    h.engines.at(1).releaseStop();
    h.main.runUntilIdle();
    ASSERT_EQ(h.engines.count(), 2u);
    // Three things to hold on to: an engine is invalidated before it is stopped, "make 2" comes
    // after "stopped 1", and the two restarts requested meanwhile end in one new engine, not two.
    EXPECT_EQ(h.journal, (Journal{"make 1", "start 1", "started 1", "invalidate 1", "stop 1", "stopped 1", "make 2",
                                  "start 2", "started 2"}));
}

TEST(CaptureControllerRecovery, APauseBehindAnUnfinishedTeardownReturnsOnlyAfterIt) {
    ControllerHarness h;
    h.engines.defaultScript.holdStop = true;
    h.startRecording();
    // The display choice begins the teardown and queues a new attempt; the pause then has to wait
    // for a stop it did not begin itself.
    h.selectDisplay(2);
    Task<> paused = h.pause();
    h.main.advance(30);
    EXPECT_FALSE(paused.isSettled());
    h.engines.at(1).releaseStop();
    h.main.runUntilIdle();
    EXPECT_TRUE(paused.isSettled());
    // The attempt of the display choice was superseded before it made an engine.
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_TRUE(h.controller->lastTeardown().isSettled());
}

// ---- Stale reports ---------------------------------------------------------

TEST(CaptureControllerRecovery, ReportsOfAnOlderGenerationAreIgnored) {
    ControllerHarness h;
    h.startRecording();
    // The reference stays usable after the next engine is made, so the test can keep speaking for
    // the old one.
    FakeEngine& old = h.engines.at(1);
    h.selectDisplay(2);
    ASSERT_EQ(h.engines.count(), 2u);

    // Each of these would leave its own trace if accepted: 50 s in the buffer, a scheduled retry,
    // and the permission phase. The checks below look for all three.
    old.report(runningStatus(50));
    old.report(stoppedStatus(failureOf(Kind::transient)));
    old.report(stoppedStatus(failureOf(Kind::permission)));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);
    EXPECT_EQ(h.controller->bufferedSeconds().value(), 0);
    EXPECT_FALSE(h.controller->lastFailure().value());
    EXPECT_TRUE(linesOf(h, "stopped").empty());
    // Two minutes outlast every retry delay, so a retry wrongly scheduled by the old engine would
    // show as a third one.
    h.main.advance(120);
    EXPECT_EQ(h.engines.count(), 2u);

    h.engines.at(2).report(runningStatus(3, 0, 2));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
}

// Choosing a display replaces the engine but is not a new request to record. A user stop therefore
// still applies when it arrives late from the replaced engine, unlike the ordinary reports in the
// test above.
TEST(CaptureControllerRecovery, AUserStopFromAnOlderGenerationStillEndsTheIntentOfItsEpoch) {
    ControllerHarness h;
    h.startRecording();
    FakeEngine& old = h.engines.at(1);
    h.selectDisplay(2);
    old.userStop(failureOf(Kind::userStopped));
    h.main.runUntilIdle();
    EXPECT_FALSE(h.controller->desiredRecording().value());
    EXPECT_EQ(h.controller->status().value(), "Rewind stopped by you");
}

// Here the user asked to record again after the old engine's time. A late stop from that engine
// must not undo the newer wish.
TEST(CaptureControllerRecovery, AUserStopFromBeforeTheLastExplicitStartIsIgnored) {
    ControllerHarness h;
    h.startRecording();
    FakeEngine& old = h.engines.at(1);
    h.pause();
    h.startRecording();
    old.userStop(failureOf(Kind::userStopped));
    h.main.runUntilIdle();
    EXPECT_TRUE(h.controller->desiredRecording().value());
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::recording);
}

TEST(CaptureControllerRecovery, AUserStopEndsTheIntentOnce) {
    ControllerHarness h;
    h.startRecording();
    h.engines.last().userStop(failureOf(Kind::userStopped));
    // A repeated stop finds the intent already ended and adds neither an intent change nor a log
    // line.
    h.engines.last().userStop(failureOf(Kind::userStopped));
    h.main.runUntilIdle();
    EXPECT_EQ(h.intentChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(linesOf(h, "stopped").size(), 1u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    // The user's own stop is kept as a failure for the record but is not shown as an error.
    EXPECT_FALSE(h.controller->lastError().value());
    ASSERT_TRUE(h.controller->lastFailure().value());
    EXPECT_EQ(h.controller->lastFailure().value()->kind, Kind::userStopped);
    // Other failures reported through the user-stop path end nothing.
    h.start();
    h.engines.last().userStop(failureOf(Kind::transient));
    h.main.runUntilIdle();
    EXPECT_TRUE(h.controller->desiredRecording().value());
}

// ---- Suspensions ------------------------------------------------------------

TEST(CaptureControllerRecovery, SuspensionReasonsEnterAndLeaveAndTheLastOneRelaunches) {
    ControllerHarness h;
    h.startRecording();
    h.controller->setSuspension("system_sleep", true);
    EXPECT_TRUE(h.engines.at(1).invalidated);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.controller->status().value(), "Rewind waiting for the screen or session");
    // Setting a reason that is already set changes nothing and is not logged, so three calls leave
    // two reasons and two log lines.
    h.controller->setSuspension("system_sleep", true);
    h.controller->setSuspension("display_sleep", true);
    EXPECT_EQ(h.controller->suspensions(), (std::set<std::string, std::less<>>{"display_sleep", "system_sleep"}));
    EXPECT_EQ(linesOf(h, "suspended").size(), 2u);

    // Reports while suspended are dropped.
    h.engines.at(1).report(runningStatus(9));
    h.main.runUntilIdle();
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);

    // One reason remains after this, and ending session_inactive, which was never set, has no
    // effect. Recording returns only when the set becomes empty.
    h.controller->setSuspension("system_sleep", false);
    h.controller->setSuspension("session_inactive", false);
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    h.controller->setSuspension("display_sleep", false);
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 2u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::starting);

    std::vector<std::string> reasons;
    for (const auto& line : linesOf(h, "suspended")) reasons.push_back(lineField(line, "reason"));
    EXPECT_EQ(reasons, (std::vector<std::string>{"system_sleep", "display_sleep"}));
}

TEST(CaptureControllerRecovery, SuspensionsWithoutIntentAreLoggedButChangeNoPhase) {
    ControllerHarness h;
    // Reasons are collected even while nobody wants to record, because a later start has to
    // respect them. Ending the reason must not launch anything by itself.
    h.controller->setSuspension("session_inactive", true);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::paused);
    EXPECT_EQ(h.controller->status().value(), "Rewind paused");
    EXPECT_EQ(h.lifecycleEvents(), std::vector<std::string>{"suspended/session_inactive"});
    h.controller->setSuspension("session_inactive", false);
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 0u);
}

TEST(CaptureControllerRecovery, StartDuringASuspensionWaitsAndTheEndOfItLaunches) {
    ControllerHarness h;
    h.controller->setSuspension("display_missing", true);
    Task<> started = h.start();
    // The start does not wait for the suspension to end. It records the intent and returns, and
    // the end of the suspension makes the engine later.
    EXPECT_TRUE(started.isSettled());
    EXPECT_TRUE(h.controller->desiredRecording().value());
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.controller->status().value(), "Rewind waiting for the screen or session");
    EXPECT_EQ(h.engines.count(), 0u);
    h.controller->setSuspension("display_missing", false);
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 1u);
}

TEST(CaptureControllerRecovery, ADisplayChangeDuringASuspensionWaits) {
    ControllerHarness h;
    h.startRecording();
    h.controller->setSuspension("display_reconfiguring", true);
    // The reset is logged under its own reason but may not launch while the reconfiguring reason
    // is held.
    h.controller->resetEpoch("display_changed");
    h.main.runUntilIdle();
    EXPECT_EQ(h.engines.count(), 1u);
    EXPECT_EQ(h.controller->phase().value(), CapturePhase::suspended);
    EXPECT_EQ(h.lifecycleEvents().back(), "suspended/display_changed");
}

} // namespace
