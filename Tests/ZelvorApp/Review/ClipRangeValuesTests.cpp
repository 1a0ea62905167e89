// The trim control's values: normalising what the review holds, one
// endpoint's move with its snapping, limits and preview time, and what
// assistive technology reads.

#include "ZelvorApp/Review/ClipRangeValues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace zelvor {
namespace {

// Two value-parameterised suites and three plain tests pin down how ClipRangeValues treats a
// clip's duration and its two ends. The first suite builds a value from raw numbers and checks
// what the constructor leaves. The second makes one move with set() from such a normalised value
// and checks the returned preview time and the fields afterwards. The plain tests cover steps from
// off-grid positions, the bounds of each end and the text read aloud.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr ClipRangeEndpoint kStart = ClipRangeEndpoint::start;
constexpr ClipRangeEndpoint kEnd = ClipRangeEndpoint::end;

struct NormaliseCase {
    // Doubles as the test's name suffix through the lambda at the end of the table, so it must be
    // unique there and hold only letters, digits or underscores.
    const char* name;
    double duration, start, end;
    double wantDuration, wantStart, wantEnd;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }

class NormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTest, KeepsTheEndsInsideTheClipAndHalfASecondApart) {
    const NormaliseCase& c = GetParam();
    const ClipRangeValues values(c.duration, c.start, c.end);
    // The comparisons are exact, and NaN equals nothing, so an undefined input that leaked into a
    // field would fail here.
    EXPECT_EQ(values.duration, c.wantDuration);
    EXPECT_EQ(values.start, c.wantStart);
    EXPECT_EQ(values.end, c.wantEnd);
}

// When the ends are too close the start yields first: 29.8 against an end of 30 becomes 30 - 0.5 =
// 29.5. An end of 0.2 with the start at 0 leaves no room below, so the end rises to 0.5 instead.
INSTANTIATE_TEST_SUITE_P(
    Values, NormaliseTest,
    ::testing::Values(
        NormaliseCase{"aClipShorterThanHalfASecondCannotBeTrimmed", 0.4, 0.1, 0.3, 0, 0, 0},
        NormaliseCase{"anUndefinedDurationCannotBeTrimmed", kNaN, 1, 2, 0, 0, 0},
        NormaliseCase{"anInfiniteDurationCannotBeTrimmed", kInfinity, 1, 2, 0, 0, 0},
        NormaliseCase{"endsOutsideTheClipAreBroughtIn", 30, -3, 40, 30, 0, 30},
        NormaliseCase{"aStartTooNearTheEndGivesWay", 30, 29.8, 30, 30, 29.5, 30},
        NormaliseCase{"anEndBelowHalfASecondIsRaised", 30, 0, 0.2, 30, 0, 0.5},
        NormaliseCase{"anUndefinedEndIsTheDuration", 30, 2, kNaN, 30, 2, 30},
        NormaliseCase{"anUndefinedStartIsZero", 30, kNaN, 12, 30, 0, 12},
        NormaliseCase{"valuesOffTheGridStayAsTheyAre", 29.97, 2.37, 29.97, 29.97, 2.37, 29.97}),
    [](const auto& info) { return std::string(info.param.name); });

struct MoveCase {
    const char* name;
    ClipRangeValues before;
    ClipRangeEndpoint endpoint;
    double target;
    // Empty when the move is refused or leaves the endpoint where it was.
    std::optional<double> preview;
    double wantStart, wantEnd;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveTest, SnapsKeepsTheLimitsAndReportsThePreviewTime) {
    const MoveCase& c = GetParam();
    // set() changes the object in place, so the move runs on a copy and c.before still holds the
    // old duration for the last check.
    ClipRangeValues values = c.before;
    EXPECT_EQ(values.set(c.endpoint, c.target), c.preview);
    EXPECT_EQ(values.start, c.wantStart);
    EXPECT_EQ(values.end, c.wantEnd);
    EXPECT_EQ(values.duration, c.before.duration);
}

// 2.25 is 22.5 tenths and becomes 2.3. An end target of 31 lands on 29.97, not on a snapped 30.0.
// Bounds such as 29.97 - 0.5 are written as subtractions because the comparison is exact. The last
// row's 0.4-second clip is already all zeros when the move starts.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(
        MoveCase{"theStartSnapsToATenth", {30, 0, 30}, kStart, 2.37, 2.4, 2.4, 30},
        MoveCase{"aHalfTenthRoundsAwayFromZero", {30, 0, 30}, kStart, 2.25, 2.3, 2.3, 30},
        MoveCase{"theStartStopsHalfASecondBeforeTheEnd", {30, 0, 10}, kStart, 9.8, 9.5, 9.5, 10},
        MoveCase{"aNegativeTargetIsTheClipsStart", {30, 3, 10}, kStart, -4, 0, 0, 10},
        MoveCase{"theEndStopsHalfASecondAfterTheStart", {30, 4, 10}, kEnd, 1, 4.4, 4, 4.5},
        MoveCase{"theEndPreviewsATenthBeforeItself", {30, 0, 30}, kEnd, 10.0, 9.9, 0, 10},
        MoveCase{"theEndBeyondTheClipLandsOnItsUnsnappedEnd", {29.97, 0, 12}, kEnd, 31, 29.97 - 0.1, 0, 29.97},
        MoveCase{"theStartAtItsBoundLandsOnItUnsnapped", {29.97, 0, 29.97}, kStart, 40, 29.97 - 0.5, 29.97 - 0.5,
                 29.97},
        MoveCase{"aMoveWithinTheSameTenthChangesNothing", {30, 2.4, 30}, kStart, 2.43, std::nullopt, 2.4, 30},
        MoveCase{"anUndefinedTargetChangesNothing", {30, 2, 30}, kStart, kNaN, std::nullopt, 2, 30},
        MoveCase{"anInfiniteTargetChangesNothing", {30, 2, 20}, kEnd, kInfinity, std::nullopt, 2, 20},
        MoveCase{"aClipThatCannotBeTrimmedRefusesEveryMove", {0.4, 0, 0.4}, kEnd, 0, std::nullopt, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The arrows step from where the handle is, then snap: 2.37 goes to 2.5
// and 2.3, or 3.4 and 1.4 with Shift.
TEST(ClipRangeValuesTest, StepsFromAnEndOffTheGridLandOnTheGrid) {
    const ClipRangeValues offGrid(30, 2.37, 30);
    const struct {
        double by, want;
    } steps[] = {{ClipRangeValues::step, 2.5}, {-ClipRangeValues::step, 2.3},
                 {ClipRangeValues::largeStep, 3.4}, {-ClipRangeValues::largeStep, 1.4}};
    for (const auto& step : steps) {
        // A fresh copy for each step, so that every one starts from 2.37 and not from the previous
        // result.
        ClipRangeValues values = offGrid;
        values.set(kStart, values.start + step.by);
        EXPECT_DOUBLE_EQ(values.start, step.want) << "a step of " << step.by;
    }
}

TEST(ClipRangeValuesTest, TheBoundsOfEachEndpointFollowTheOther) {
    const ClipRangeValues values(29.97, 3, 20);
    EXPECT_EQ(values.lowerBound(kStart), 0);
    EXPECT_EQ(values.upperBound(kStart), 19.5);
    EXPECT_EQ(values.lowerBound(kEnd), 3.5);
    EXPECT_EQ(values.upperBound(kEnd), 29.97);
    // Near the end of the clip the end's lower bound is the clip's end.
    const ClipRangeValues late(29.97, 29.47, 29.97);
    // 29.47 plus the half second reaches the clip's end, so the end has nowhere to move.
    EXPECT_EQ(late.lowerBound(kEnd), 29.97);
}

TEST(ClipRangeValuesTest, AssistiveTechnologyReadsTheRangeAndTheValueInSeconds) {
    const ClipRangeValues values(30, 2.37, 12);
    // Only the text is rounded to a tenth; the value stays 2.37, which is why the end's minimum
    // below is 2.37 + 0.5.
    EXPECT_EQ(values.valueText(kStart), "2.4 seconds");
    EXPECT_EQ(values.valueText(kEnd), "12.0 seconds");
    EXPECT_EQ(values.accessibleMinimum(kStart), 0);
    EXPECT_EQ(values.accessibleMaximum(kStart), 11.5);
    EXPECT_EQ(values.accessibleMinimum(kEnd), 2.37 + 0.5);
    EXPECT_EQ(values.accessibleMaximum(kEnd), 30);

    const ClipRangeValues untrimmable(0.4, 0, 0);
    for (const ClipRangeEndpoint endpoint : {kStart, kEnd}) {
        // Plain arithmetic would give the start a maximum of 0 - 0.5, a negative number; the range
        // must collapse to zero instead.
        EXPECT_EQ(untrimmable.accessibleMinimum(endpoint), 0);
        EXPECT_EQ(untrimmable.accessibleMaximum(endpoint), 0);
        EXPECT_EQ(untrimmable.valueText(endpoint), "0.0 seconds");
    }
    EXPECT_STREQ(clipRangeLabel(kStart), "Clip start");
    EXPECT_STREQ(clipRangeLabel(kEnd), "Clip end");
}

} // namespace
} // namespace zelvor
