/*
 * Runs scripted sequences of events through two source timings and checks each answer, with the
 * clock passed in so that no case has to wait. A sequence is a list of steps built by small
 * helpers, and one timing object lives through the whole list, so an answer depends on the steps
 * before it. Both suites share the step type, and each runner fails on a kind of step it does not
 * handle. A separate case checks that a reset clears the state but keeps the configured limits.
 */
#include "ZelvorCore/Replay/AVSourceTiming.hpp"
#include "ZelvorCore/Replay/SCKSourceTiming.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One event handed to a timing and what it must answer.
struct Step {
    // complete, idle, checkpoint and advance are understood only by the SCK runner, frame and
    // silence only by the AV runner; available and reset work in both.
    enum Op { complete, idle, frame, available, checkpoint, advance, silence, reset } op;
    double now;
    double presentation = 0;
    // receive, isAvailable, observeSilence: 1 or 0. frame: the acceptance's
    // startsNewHistory, or -1 for a refusal.
    int answer = 0;
    // checkpoint: the time; advance: the coverage time afterwards.
    std::optional<double> time;
};

// The helpers take the presentation time before the clock time, while Step stores them the other
// way round. Both are doubles, so a swapped pair would still compile.
Step complete(double p, double now, bool accepted) { return {Step::complete, now, p, accepted, std::nullopt}; }
Step idle(double p, double now, bool accepted) { return {Step::idle, now, p, accepted, std::nullopt}; }
Step available(double now, bool yes) { return {Step::available, now, 0, yes, std::nullopt}; }
Step checkpoint(double now, std::optional<double> time) { return {Step::checkpoint, now, 0, 0, time}; }
Step advance(double now, std::optional<double> coverage) { return {Step::advance, now, 0, 0, coverage}; }
Step frame(double p, double now, int startsNewHistory) { return {Step::frame, now, p, startsNewHistory, std::nullopt}; }
Step silence(double now, bool reported) { return {Step::silence, now, 0, reported, std::nullopt}; }
Step resetStep() { return {Step::reset, 0, 0, 0, std::nullopt}; }

struct TimingCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

// Shared by both suites to name their cases; names have to be unique within a suite.
std::string name(const testing::TestParamInfo<TimingCase>& info) { return info.param.name; }

} // namespace

class SCKSourceTimingSequence : public testing::TestWithParam<TimingCase> {};

TEST_P(SCKSourceTimingSequence, Answers) {
    SCKSourceTiming timing;
    int index = 0;
    for (const auto& s : GetParam().steps) {
        // Adds the step's position to failure messages, since a sequence often repeats the same
        // kind of step.
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
        case Step::complete: EXPECT_EQ(timing.receive(s.presentation, s.now, true), s.answer == 1); break;
        case Step::idle: EXPECT_EQ(timing.receive(s.presentation, s.now, false), s.answer == 1); break;
        case Step::available: EXPECT_EQ(timing.isAvailable(s.now), s.answer == 1); break;
        case Step::checkpoint: {
            const auto got = timing.checkpointTime(s.now);
            // Presence is compared first and ends the run on a mismatch, so neither optional is
            // read while empty.
            ASSERT_EQ(got.has_value(), s.time.has_value());
            if (got) {
                EXPECT_NEAR(*got, *s.time, 1e-12);
            }
            break;
        }
        case Step::advance:
            // The call's effect is read from coverageTime. An idle source moves it forward to the
            // given time, but an earlier time or one that is not a number leaves it where it was,
            // and a changing source does not move it at all.
            timing.advanceIdleCoverage(s.now);
            EXPECT_EQ(timing.coverageTime, s.time);
            break;
        case Step::reset: timing.reset(); break;
        default: FAIL() << "not an SCK step";
        }
    }
}

// A frame may be stamped 0.05 ahead of the clock but not 0.06, and one 2.1 seconds old is refused.
// A changing source is still available 2 seconds after its frame and no longer at 2.5, while an
// idle one stays available even at 1000. The idle checkpoint trails the clock by 2.25 but does not
// go back past the last accepted time: at 10.5 it is 8.25, and at 1.0 it is 0.5 rather than -1.25.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SCKSourceTimingSequence,
    testing::Values(
        TimingCase{"idleBeforeAnyCompleteFrameIsRefused",
                   {idle(1.0, 1.0, false), available(1.0, false), complete(1.1, 1.1, true), idle(1.2, 1.2, true)}},
        TimingCase{"futureSkewLimit",
                   {complete(0.06, 0.0, false), available(0.0, false), complete(0.05, 0.0, true), available(0.0, true)}},
        TimingCase{"refusesOldAndNonIncreasingTimes",
                   {complete(7.9, 10.0, false), complete(kNaN, 10.0, false), complete(10.0, kInf, false),
                    complete(10.0, 10.0, true), complete(10.0, 10.1, false), complete(9.9, 10.1, false),
                    available(10.1, true)}},
        TimingCase{"changingSourceGoesStaleAfterTwoSeconds",
                   {complete(1.0, 1.0, true), available(3.0, true), available(3.5, false)}},
        TimingCase{"idleSourceStaysAvailable",
                   {complete(1.0, 1.0, true), idle(1.5, 1.5, true), available(3.5, true), available(1000, true)}},
        TimingCase{"notAvailableBeforeTheLastReceipt", {complete(1.0, 1.0, true), available(0.9, false)}},
        // The stale source is reset by the idle frame, which is then refused.
        TimingCase{"staleSourceFallsBackToNoImage",
                   {complete(1.0, 1.0, true), idle(4.0, 4.0, false), available(4.0, false),
                    idle(4.05, 4.05, false), complete(4.1, 4.1, true), available(4.1, true)}},
        TimingCase{"resetNeedsACompleteImage",
                   {complete(1.0, 1.0, true), resetStep(), available(1.0, false), idle(1.1, 1.1, false),
                    checkpoint(1.1, std::nullopt), complete(1.2, 1.2, true), available(1.2, true)}},
        TimingCase{"idleCheckpointOfAnOldImage",
                   {complete(0.0, 0.0, true), idle(0.5, 0.5, true), checkpoint(10.5, 10.5 - 2.25),
                    checkpoint(1.0, 0.5)}},
        TimingCase{"changingCheckpointIsTheCoverageWhileFresh",
                   {checkpoint(1.0, std::nullopt), complete(1.0, 1.02, true), checkpoint(2.0, 1.0),
                    checkpoint(3.5, std::nullopt), checkpoint(0.5, std::nullopt)}},
        TimingCase{"idleCoverageGrowsOnlyWhileIdle",
                   {complete(0.0, 0.0, true), advance(0.5, 0.0), idle(1.0, 1.01, true), advance(5.0, 5.0),
                    advance(3.0, 5.0), advance(kNaN, 5.0), advance(0.5, 5.0), complete(6.0, 6.0, true),
                    advance(7.0, 6.0)}}),
    name);

TEST(SCKSourceTiming, ResetKeepsTheLimits) {
    SCKSourceTiming timing;
    timing.maximumAge = 5;
    // An accepted image fills the state first; otherwise the checks after the reset would pass on
    // an object that had never been used.
    ASSERT_TRUE(timing.receive(1, 1, true));
    timing.reset();
    EXPECT_FALSE(timing.hasImage);
    EXPECT_FALSE(timing.isIdle);
    EXPECT_TRUE(timing.needsNewImage);
    // An optional converts to true when it holds a value, even 0, so this checks that all three
    // are unset.
    EXPECT_FALSE(timing.coverageTime || timing.lastPresentationTime || timing.lastReceiptTime);
    EXPECT_EQ(timing.maximumAge, 5);
    EXPECT_EQ(timing.maximumFutureSkew, 0.05);
}

class AVSourceTimingSequence : public testing::TestWithParam<TimingCase> {};

TEST_P(AVSourceTimingSequence, Answers) {
    AVSourceTiming timing;
    int index = 0;
    for (const auto& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
        case Step::frame: {
            const auto got = timing.receive(s.presentation, s.now);
            // A refusal is an empty result, which differs from an accepted frame that merely
            // continues the history.
            if (s.answer < 0) {
                EXPECT_FALSE(got);
            } else {
                ASSERT_TRUE(got);
                EXPECT_EQ(got->startsNewHistory, s.answer == 1);
            }
            break;
        }
        case Step::available: EXPECT_EQ(timing.isAvailable(s.now), s.answer == 1); break;
        // The answer is true only when the silence is first noticed, so asking again during the
        // same silence gives false.
        case Step::silence: EXPECT_EQ(timing.observeSilence(s.now), s.answer == 1); break;
        case Step::reset: timing.reset(); break;
        default: FAIL() << "not an AV step";
        }
    }
}

// No lead over the clock is accepted here: 1.01 at clock 1.0 is refused. After a frame at 1.0, one
// at 3.5 starts a new history even if nobody asked about silence in between, and 3.6 then
// continues it. Asking for availability does not use up the silence report, and a clock of 0.5,
// before that frame, also counts as silence. After a reset the next frame counts as a first frame,
// so it does not start a new history.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AVSourceTimingSequence,
    testing::Values(
        TimingCase{"firstFrameContinues", {available(1.0, false), frame(1.0, 1.0, 0), available(1.0, true)}},
        TimingCase{"refusals",
                   {frame(1.01, 1.0, -1), frame(0.9, 3.0, -1), frame(kNaN, 1.0, -1), frame(1.0, kInf, -1),
                    frame(1.0, 1.0, 0), frame(1.0, 1.1, -1), frame(0.5, 1.1, -1)}},
        TimingCase{"silenceIsReportedOnceAndStartsANewHistory",
                   {silence(1.0, false), frame(1.0, 1.0, 0), silence(2.0, false), silence(3.5, true),
                    silence(4.0, false), available(4.0, false), frame(4.0, 4.0, 1), available(4.0, true),
                    silence(4.5, false), frame(4.5, 4.5, 0)}},
        TimingCase{"aLateFrameWithoutATickStartsANewHistory",
                   {frame(1.0, 1.0, 0), frame(3.5, 3.5, 1), frame(3.6, 3.6, 0)}},
        TimingCase{"staleByPresentationTime",
                   {frame(1.0, 1.0, 0), available(3.0, true), available(3.01, false), silence(0.5, true)}},
        TimingCase{"resetForgetsTheHistory",
                   {frame(1.0, 1.0, 0), silence(5.0, true), resetStep(), silence(6.0, false), available(6.0, false),
                    frame(6.0, 6.0, 0)}}),
    name);
