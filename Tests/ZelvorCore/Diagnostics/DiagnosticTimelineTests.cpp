/*
 * Tests DiagnosticTimeline, a history of a value's changes that is bounded by age and by entry
 * count, using int values with 0 as the placeholder. Many tests build their timeline through
 * history(), which starts it and plays record and advance steps, and then compare the entries and
 * the reported times. The selection tests go on to cut an interval out of such a history, with
 * times rebased so that the interval begins at 0. An Entry holds its time, the observation time if
 * there was one, and the value.
 */
#include "ZelvorCore/Diagnostics/DiagnosticTimeline.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

// An int history with 0 as its placeholder keeps the tables short.
using IntTimeline = DiagnosticTimeline<int>;
using Entry = IntTimeline::Entry;
using std::nullopt;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Step {
    enum Kind { record, advance } kind;
    double time;
    int value = 0;
};

// Plays the steps in the given order without sorting or checking them, so a table can pass late or
// non-finite times on purpose. Step times are on the same clock as startAt, not offsets from it.
IntTimeline history(double duration, int limit, double startAt, const std::vector<Step>& steps) {
    IntTimeline timeline(duration, limit, 0);
    timeline.start(startAt);
    for (const Step& step : steps) {
        if (step.kind == Step::record)
            timeline.record(step.value, step.time);
        else
            timeline.advance(step.time);
    }
    return timeline;
}

Step rec(int value, double time) { return {Step::record, time, value}; }
Step adv(double time) { return {Step::advance, time}; }

void expectUnstarted(const IntTimeline& timeline) {
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(timeline.startedAt(), nullopt);
    EXPECT_EQ(timeline.retainedFrom(), nullopt);
    EXPECT_EQ(timeline.latestTime(), nullopt);
}

// ---- Construction and start ----

TEST(DiagnosticTimeline, ClampsItsLimits) {
    // A non-finite duration gives 120 whatever its sign, so -inf does not end at 0 as the finite
    // -5 does. Entry limits are held to 1 through 127: 0 and -3 become 1, 128 and 1000 become 127.
    struct Case {
        double duration;
        int entries;
        double expectedDuration;
        int expectedEntries;
    } cases[] = {
        {nan, 1000, 120, 127}, {-5, 0, 0, 1},     {inf, 5, 120, 5},    {-inf, -3, 120, 1},
        {60, 127, 60, 127},    {30.5, 128, 30.5, 127}, {0, 1, 0, 1}, {-0.0, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " s, " + std::to_string(c.entries) + " entries");
        const IntTimeline timeline(c.duration, c.entries, 0);
        EXPECT_EQ(timeline.maximumDuration(), c.expectedDuration);
        EXPECT_EQ(timeline.maximumEntries(), c.expectedEntries);
    }
}

TEST(DiagnosticTimeline, StartsWithThePlaceholderInEffect) {
    IntTimeline timeline(60, 10, 0);
    timeline.start(100);
    EXPECT_EQ(timeline.entries(), (std::vector<Entry>{{100, nullopt, 0}}));
    EXPECT_EQ(timeline.startedAt(), 100);
    EXPECT_EQ(timeline.retainedFrom(), 100);
    EXPECT_EQ(timeline.latestTime(), 100);
}

TEST(DiagnosticTimeline, IgnoresEverythingUntilStartedAndAfterReset) {
    IntTimeline timeline(60, 10, 0);
    timeline.record(1, 5);
    timeline.advance(6);
    expectUnstarted(timeline);

    timeline.start(nan);
    timeline.record(1, 5);
    expectUnstarted(timeline);

    timeline.start(0);
    timeline.record(1, 1);
    timeline.reset();
    expectUnstarted(timeline);
    timeline.record(2, 2);
    timeline.advance(3);
    expectUnstarted(timeline);
    EXPECT_EQ(timeline.maximumDuration(), 60);
    EXPECT_EQ(timeline.maximumEntries(), 10);
}

// ---- Record and advance ----

TEST(DiagnosticTimeline, RecordsAndAdvancesByTheRules) {
    // Every case starts at 0. In the trimming case the duration is 5 and the repeated 1 at time 10
    // puts the cutoff at 5; the 1 recorded at time 1 is in effect there, so the placeholder goes
    // and retainedFrom becomes 1. A rejected step leaves latestTime alone too, while a step
    // exactly at the latest time is accepted.
    struct Case {
        const char* name;
        double duration;
        int limit;
        std::vector<Step> steps;
        std::vector<Entry> entries;
        double retainedFrom;
        double latestTime;
    } cases[] = {
        {"a change appends an observed entry", 60, 10, {rec(1, 5)}, {{0, nullopt, 0}, {5, 5, 1}}, 0, 5},
        {"an equal value adds nothing but moves the latest time", 60, 10, {rec(1, 5), rec(1, 9)},
         {{0, nullopt, 0}, {5, 5, 1}}, 0, 9},
        {"an equal value still trims", 5, 10, {rec(1, 1), rec(1, 10)}, {{1, 1, 1}}, 1, 10},
        {"two values at one time leave the second", 60, 10, {rec(1, 2), rec(2, 2)},
         {{0, nullopt, 0}, {2, 2, 2}}, 0, 2},
        {"a value at the start time replaces the placeholder", 60, 10, {rec(3, 0)}, {{0, 0, 3}}, 0, 0},
        {"the placeholder recorded later carries no observation", 60, 10, {rec(1, 2), rec(0, 4)},
         {{0, nullopt, 0}, {2, 2, 1}, {4, nullopt, 0}}, 0, 4},
        {"a record earlier than the latest time is ignored", 60, 10, {rec(1, 5), adv(8), rec(2, 7)},
         {{0, nullopt, 0}, {5, 5, 1}}, 0, 8},
        {"an advance earlier than the latest time is ignored", 60, 10, {rec(1, 5), adv(4)},
         {{0, nullopt, 0}, {5, 5, 1}}, 0, 5},
        {"a record at the latest time is accepted", 60, 10, {rec(1, 5), adv(8), rec(2, 8)},
         {{0, nullopt, 0}, {5, 5, 1}, {8, 8, 2}}, 0, 8},
        {"non-finite times are ignored", 60, 10, {rec(1, 5), rec(2, nan), rec(2, inf), adv(nan), adv(inf), adv(-inf)},
         {{0, nullopt, 0}, {5, 5, 1}}, 0, 5},
        {"an advance before the start is ignored", 60, 10, {adv(-1)}, {{0, nullopt, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntTimeline timeline = history(c.duration, c.limit, 0, c.steps);
        EXPECT_EQ(timeline.entries(), c.entries);
        EXPECT_EQ(timeline.startedAt(), 0);
        EXPECT_EQ(timeline.retainedFrom(), c.retainedFrom);
        EXPECT_EQ(timeline.latestTime(), c.latestTime);
    }
}

TEST(DiagnosticTimeline, TrimsByEntryLimitAndMovesRetainedFrom) {
    // The placeholder and four records make five entries for a limit of 3, so the two oldest go. A
    // duration of 1000 leaves the entry limit as the sole cause.
    const IntTimeline timeline = history(1000, 3, 0, {rec(1, 1), rec(2, 2), rec(3, 3), rec(4, 4)});
    EXPECT_EQ(timeline.entries(), (std::vector<Entry>{{2, 2, 2}, {3, 3, 3}, {4, 4, 4}}));
    EXPECT_EQ(timeline.startedAt(), 0);
    EXPECT_EQ(timeline.retainedFrom(), 2);
}

TEST(DiagnosticTimeline, TrimsByAgeKeepingTheEntryInEffectAtTheCutoff) {
    // Entries at 0 (placeholder), 1 and 5; duration 10, so the cutoff is the advance time minus 10.
    struct Case {
        double advanceTo;
        std::vector<double> times;
        double retainedFrom;
    } cases[] = {
        {9, {0, 1, 5}, 0},   // cutoff clamped to the start
        {10.5, {0, 1, 5}, 0}, // cutoff 0.5: the placeholder is still in effect
        {11, {1, 5}, 1},      // cutoff exactly at an entry: that entry comes first
        {14.9, {1, 5}, 1},
        {15, {5}, 5},
        {1000, {5}, 5}, // the last entry is never aged out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("advance to " + std::to_string(c.advanceTo));
        // The last entry at or before the cutoff stays because its value still holds there.
        // Advancing to 14.9 gives a cutoff of 4.9, where the entry at 1 applies; at 15 the cutoff
        // is 5 and the entry at 5 takes over.
        const IntTimeline timeline = history(10, 127, 0, {rec(1, 1), rec(2, 5), adv(c.advanceTo)});
        std::vector<double> times;
        for (const Entry& entry : timeline.entries()) times.push_back(entry.time);
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(timeline.retainedFrom(), c.retainedFrom);
        EXPECT_EQ(timeline.latestTime(), c.advanceTo);
    }
}

TEST(DiagnosticTimeline, ZeroDurationKeepsOnlyTheLatestEntry) {
    // With no duration the cutoff equals the latest time, so the record at 11 pushes out the
    // placeholder at 10. The advance to 20 still keeps the entry at 12.5, since its value is the
    // one in effect.
    IntTimeline timeline(0, 127, 0);
    timeline.start(10);
    timeline.record(1, 11);
    EXPECT_EQ(timeline.entries(), (std::vector<Entry>{{11, 11, 1}}));
    EXPECT_EQ(timeline.retainedFrom(), 11);
    timeline.record(2, 12.5);
    timeline.advance(20);
    EXPECT_EQ(timeline.entries(), (std::vector<Entry>{{12.5, 12.5, 2}}));
    EXPECT_EQ(timeline.retainedFrom(), 12.5);
}

// A long pseudo-random run must keep every invariant of a started history after each step.
TEST(DiagnosticTimeline, KeepsItsInvariantsThroughALongRun) {
    struct Limits {
        double duration;
        int entries;
    } limits[] = {{0, 1}, {3, 2}, {10, 5}, {60, 127}};
    for (const Limits& limit : limits) {
        SCOPED_TRACE(std::to_string(limit.duration) + " s, " + std::to_string(limit.entries));
        IntTimeline timeline(limit.duration, limit.entries, 0);
        timeline.start(1000);
        std::uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        double clock = 1000;
        for (int step = 0; step < 5000; ++step) {
            const std::uint32_t roll = next();
            // The offset runs from -0.25 to 1.25 in quarters: a remainder of 0 gives a time before
            // the clock, 1 the same time again, 2 to 6 a later one. Quarters are exact in a
            // double, so equal times compare equal.
            const double time = clock + static_cast<double>(roll % 7) * 0.25 - 0.25; // sometimes late
            if (roll % 3 == 0)
                timeline.advance(time);
            else
                timeline.record(static_cast<int>((roll >> 8) % 4), time);
            // Mirrors the rule that a late step does not turn back the latest time; otherwise this
            // clock would fall behind the timeline's.
            clock = std::max(clock, time);

            const auto& entries = timeline.entries();
            ASSERT_FALSE(entries.empty());
            ASSERT_LE(entries.size(), static_cast<std::size_t>(limit.entries));
            // Strictly increasing, because a second value at the same time replaces the first
            // instead of following it.
            for (std::size_t i = 1; i < entries.size(); ++i) ASSERT_LT(entries[i - 1].time, entries[i].time);
            for (const Entry& entry : entries)
                ASSERT_EQ(entry.observedAt.has_value(), entry.value != 0);
            ASSERT_LE(*timeline.startedAt(), *timeline.retainedFrom());
            ASSERT_GE(*timeline.retainedFrom(), entries.front().time);
            ASSERT_GE(*timeline.latestTime(), entries.back().time);
        }
    }
}

// ---- Selection ----

struct SelectionCase {
    const char* name;
    double start;
    double end;
    std::vector<Entry> entries;
    bool truncated;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failing case would show as raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

void expectSelection(const IntTimeline& timeline, const SelectionCase& c) {
    const IntTimeline::Selection selection = timeline.selection(c.start, c.end);
    EXPECT_EQ(selection.entries, c.entries);
    EXPECT_EQ(selection.truncated, c.truncated);
}

// Complete history: started at 100, then 1 at 100.5, 2 at 110, 3 at 120.
class CompleteHistorySelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(CompleteHistorySelection, RebasesOntoTheInterval) {
    // For the interval from 105 to 130 the value 1 is already in effect at the start, so it moves
    // to time 0 and its observation time becomes 100.5 - 105 = -4.5. The later entries shift by
    // the same 105: 110 becomes 5 and 120 becomes 15.
    const IntTimeline timeline = history(1000, 127, 100, {rec(1, 100.5), rec(2, 110), rec(3, 120), adv(150)});
    expectSelection(timeline, GetParam());
}

// The interval includes its start and excludes its end. One that begins at 90, before the history,
// gets the placeholder at 0 rather than at 10, then the 1 at 100.5 - 90 = 10.5. Empty, inverted
// and non-finite intervals give no samples and do not count as truncated.
INSTANTIATE_TEST_SUITE_P(
    DiagnosticTimeline, CompleteHistorySelection,
    testing::Values(
        SelectionCase{"value in effect at the start is carried in at 0", 105, 130,
                      {{0, -4.5, 1}, {5, 5, 2}, {15, 15, 3}}, false},
        SelectionCase{"entry exactly at the start becomes the first sample", 110, 130, {{0, 0, 2}, {10, 10, 3}}, false},
        SelectionCase{"entry exactly at the end is left out", 100, 120,
                      {{0, nullopt, 0}, {0.5, 0.5, 1}, {10, 10, 2}}, false},
        SelectionCase{"samples after the end are dropped", 101, 105, {{0, -0.5, 1}}, false},
        SelectionCase{"interval starting before the history keeps the placeholder", 90, 115,
                      {{0, nullopt, 0}, {10.5, 10.5, 1}, {20, 20, 2}}, false},
        SelectionCase{"interval wholly before the history", 50, 90, {{0, nullopt, 0}}, false},
        SelectionCase{"interval ending exactly at the history's start", 50, 100, {{0, nullopt, 0}}, false},
        SelectionCase{"interval after the last change", 200, 300, {{0, -80, 3}}, false},
        SelectionCase{"empty interval", 110, 110, {}, false},
        SelectionCase{"inverted interval", 120, 110, {}, false},
        SelectionCase{"start not finite", nan, 110, {}, false},
        SelectionCase{"end not finite", 100, inf, {}, false}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// Truncated history: limit 2 entries, started at 100, then 1 at 110, 2 at 120, 3 at 130,
// so only 2 at 120 and 3 at 130 are kept and the history is complete from 120 on.
class TruncatedHistorySelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(TruncatedHistorySelection, FlagsTheMissingBeginning) {
    const IntTimeline timeline = history(1000, 2, 100, {rec(1, 110), rec(2, 120), rec(3, 130)});
    ASSERT_EQ(timeline.retainedFrom(), 120);
    expectSelection(timeline, GetParam());
}

// A selection is truncated when its interval covers time between the start at 100 and the kept
// part at 120. From 115 to 140 the first five seconds are lost, so the placeholder stands at 0 and
// the 2 follows at 120 - 115 = 5. Since the end is excluded, an interval ending at 100 has lost
// nothing, and the one from 105 to 120 does not contain the 2.
INSTANTIATE_TEST_SUITE_P(
    DiagnosticTimeline, TruncatedHistorySelection,
    testing::Values(
        SelectionCase{"start before the kept part: placeholder, then the kept value", 115, 140,
                      {{0, nullopt, 0}, {5, 5, 2}, {15, 15, 3}}, true},
        SelectionCase{"start exactly where the kept part begins", 120, 140, {{0, 0, 2}, {10, 10, 3}}, false},
        SelectionCase{"start inside the kept part", 125, 126, {{0, -5, 2}}, false},
        SelectionCase{"interval ending inside the lost part", 50, 100.5, {{0, nullopt, 0}}, true},
        SelectionCase{"interval ending exactly where the history started", 50, 100, {{0, nullopt, 0}}, false},
        SelectionCase{"interval ending exactly where the kept part begins", 105, 120, {{0, nullopt, 0}}, true}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

TEST(DiagnosticTimeline, TruncatedHistoryWhoseFirstKeptValueIsThePlaceholder) {
    const IntTimeline timeline = history(1000, 2, 100, {rec(1, 110), rec(0, 120), rec(3, 130)});
    // The 0 kept at 120 would fall at 5, but it equals the placeholder already standing at 0 for
    // the lost part, so it adds no second sample. The 3 follows at 130 - 115 = 15.
    expectSelection(timeline, {"", 115, 140, {{0, nullopt, 0}, {15, 15, 3}}, true});
}

TEST(DiagnosticTimeline, UnstartedHistorySelectsThePlaceholder) {
    IntTimeline timeline(60, 10, 0);
    // A history that never began has lost nothing, so the placeholder comes without the truncated
    // flag, and the same holds after a reset.
    expectSelection(timeline, {"", 0, 10, {{0, nullopt, 0}}, false});
    timeline.start(0);
    timeline.record(5, 1);
    timeline.reset();
    expectSelection(timeline, {"", 0, 10, {{0, nullopt, 0}}, false});
    expectSelection(timeline, {"", 10, 10, {}, false});
}

TEST(DiagnosticTimeline, SelectionHoldsAtMostOneMoreThanTheEntryLimit) {
    IntTimeline timeline(1000, 127, 0);
    timeline.start(0);
    for (int i = 1; i <= 400; ++i) timeline.record(i, i);
    // Of 401 entries the last 127 remain, at 274 to 400. The interval begins before them, so the
    // placeholder goes in front and makes 128, and the first kept entry lands at 274 - 100 = 174.
    const auto selection = timeline.selection(100, 500);
    ASSERT_EQ(selection.entries.size(), 128u);
    EXPECT_EQ(selection.entries.front(), (Entry{0, nullopt, 0}));
    EXPECT_EQ(selection.entries[1], (Entry{174, 174, 274}));
    EXPECT_TRUE(selection.truncated);
}

} // namespace
