/*
 * Feeds small hand-made frames into a ring and checks what it keeps, refuses, evicts and hands out
 * as clips. The central rule is that a ring starts on a keyframe and gives up whole keyframe
 * groups when a byte or duration limit is passed. Builders make the frames, timestamps() reduces a
 * ring or a clip to a comparable list, and expectInvariants() rechecks the ring's bookkeeping. An
 * int payload is enough until the last case, which uses encoded samples to check that clips share
 * their buffers.
 */
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Replay/ReplayRing.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

using Frame = ReplayFrame<int>;
using Ring = ReplayRing<int>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The defaults of one second and 100 bytes make the limits easy to trace: frames at whole seconds
// touch without overlapping, and three of them need 300 bytes.
Frame key(double t, double d = 1.0, std::int64_t bytes = 100) { return Frame{t, d, bytes, true, 0}; }
Frame delta(double t, double d = 1.0, std::int64_t bytes = 100) { return Frame{t, d, bytes, false, 0}; }

std::vector<double> timestamps(const Ring& ring) {
    std::vector<double> out;
    for (const auto& f : ring.frames()) out.push_back(f.timestamp);
    return out;
}

// Takes a plain sequence of frames, such as a snapshot. A Ring argument still picks the overload
// above, since a non-template function wins when both match equally.
template <class Frames>
std::vector<double> timestamps(const Frames& frames) {
    std::vector<double> out;
    for (const auto& f : frames) out.push_back(f.timestamp);
    return out;
}

// The invariants every operation keeps.
void expectInvariants(const Ring& ring) {
    const auto& frames = ring.frames();
    // front() on an empty container is undefined, so the empty ring is handled first; its totals
    // must have returned to exactly zero.
    if (frames.empty()) {
        EXPECT_EQ(ring.byteCount(), 0);
        EXPECT_EQ(ring.span(), 0);
        return;
    }
    EXPECT_TRUE(frames.front().isKeyframe);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        sum += frames[i].byteCount;
        if (i > 0) {
            EXPECT_LT(frames[i - 1].timestamp, frames[i].timestamp);
            // Coverage may touch the next frame but not run into it, while timestamps must
            // strictly increase. Gaps between frames are allowed.
            EXPECT_LE(frames[i - 1].coverageEnd(), frames[i].timestamp);
        }
    }
    // The sum is rebuilt from the frames to catch a running total that drifted during an eviction
    // or a refusal.
    EXPECT_EQ(ring.byteCount(), sum);
    EXPECT_LE(ring.byteCount(), ring.maximumBytes());
    EXPECT_LE(ring.span(), ring.maximumDuration());
}

// A ring with a keyframe every second and a delta frame half a second later.
Ring twoFrameGroups(double until, double maximumDuration = 1000) {
    Ring ring(1'000'000, maximumDuration);
    // The half-second frames touch, so until = 5 gives ten frames from 0 to 4.5 with no gaps. The
    // default limits are far above that, so nothing is evicted.
    for (double t = 0; t < until; t += 1.0) {
        ring.append(key(t, 0.5));
        ring.append(delta(t + 0.5, 0.5));
    }
    return ring;
}

} // namespace

struct RefusalCase {
    const char* name;
    std::vector<Frame> before;
    Frame frame;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ReplayRingRefusal : public testing::TestWithParam<RefusalCase> {};

// The limits are wide enough that no case evicts anything, so a changed ring can only mean that
// the frame was partly or wholly taken.
TEST_P(ReplayRingRefusal, LeavesTheRingUnchanged) {
    const auto& c = GetParam();
    Ring ring(1'000, 60);
    for (const auto& f : c.before) ring.append(f);
    const auto framesBefore = timestamps(ring);
    // An accepted frame may shorten the one before it, so the last duration is compared too. This
    // catches an append that trims first and refuses afterwards, which timestamps and bytes would
    // not show.
    const auto durationsBefore = ring.empty() ? 0.0 : ring.frames().back().duration;
    const auto bytesBefore = ring.byteCount();
    ring.append(c.frame);
    EXPECT_EQ(timestamps(ring), framesBefore);
    EXPECT_EQ(ring.byteCount(), bytesBefore);
    if (!ring.empty()) {
        EXPECT_EQ(ring.frames().back().duration, durationsBefore);
    }
}

// Apart from the first case, the refused frames are keyframes, so the ring's need to start on a
// keyframe cannot be what rejects them. The last two cases put a frame at 10 in the ring, then
// offer one at the same time and one at 9.9.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRingRefusal,
    testing::Values(RefusalCase{"nonKeyframeIntoEmptyRing", {}, delta(1)},
                    RefusalCase{"zeroBytes", {}, key(1, 1, 0)},
                    RefusalCase{"negativeBytes", {}, key(1, 1, -5)},
                    RefusalCase{"zeroDuration", {}, key(1, 0)},
                    RefusalCase{"negativeDuration", {}, key(1, -0.1)},
                    RefusalCase{"infiniteDuration", {}, key(1, kInf)},
                    RefusalCase{"nanDuration", {}, key(1, kNaN)},
                    RefusalCase{"infiniteTimestamp", {}, key(kInf)},
                    RefusalCase{"nanTimestamp", {}, key(kNaN)},
                    RefusalCase{"equalTimestamp", {key(10, 0.1)}, key(10, 0.1)},
                    RefusalCase{"earlierTimestamp", {key(10, 0.1)}, key(9.9, 0.05)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayRing, AcceptsAKeyframeIntoAnEmptyRing) {
    Ring ring(1'000, 60);
    ring.append(key(1, 0.5, 40));
    ASSERT_EQ(timestamps(ring), (std::vector<double>{1}));
    EXPECT_EQ(ring.byteCount(), 40);
    // 0.5 and 1.5 are exact in binary, which is why plain equality works here.
    EXPECT_EQ(ring.span(), 0.5);
    EXPECT_EQ(ring.coverageEnd(), 1.5);
}

TEST(ReplayRing, AFrameInsideTheLastCoverageShortensIt) {
    Ring ring(1'000, 60);
    ring.append(key(10.0, 0.1));
    ring.append(delta(10.05, 0.1));
    ASSERT_EQ(ring.frames().size(), 2u);
    // The first frame covered 10.0 to 10.1 and is cut at 10.05. The expected value is written as
    // the same subtraction because 10.05 - 10.0 differs from the literal 0.05 by more than this
    // comparison tolerates.
    EXPECT_DOUBLE_EQ(ring.frames()[0].duration, 10.05 - 10.0);
    EXPECT_EQ(ring.frames()[1].duration, 0.1);
    // A frame after the coverage end leaves the earlier duration alone.
    ring.append(delta(11.0, 0.1));
    EXPECT_EQ(ring.frames()[1].duration, 0.1);
    expectInvariants(ring);
}

struct EvictionCase {
    const char* name;
    std::int64_t maximumBytes;
    double maximumDuration;
    std::vector<Frame> frames;
    // Timestamps left after the last append; an empty list means that the only group was itself
    // too large.
    std::vector<double> kept;
};

void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class ReplayRingEviction : public testing::TestWithParam<EvictionCase> {};

TEST_P(ReplayRingEviction, RemovesWholeGroupsOfPictures) {
    const auto& c = GetParam();
    Ring ring(c.maximumBytes, c.maximumDuration);
    // Checking after each append also covers the states in between, such as a ring that was
    // emptied and then filled again.
    for (const auto& f : c.frames) {
        ring.append(f);
        expectInvariants(ring);
    }
    EXPECT_EQ(timestamps(ring), c.kept);
}

// A delta frame is useless without its keyframe, so eviction goes group by group. With a limit of
// 2 seconds, adding the keyframe at 2 makes the span 3, and frames 0 and 1 leave together. With
// 150 bytes, the fourth frame brings the total to 250; dropping the first group leaves 200,
// dropping the second leaves 150, and it stops there because reaching a limit is allowed. If the
// group being filled passes the limit alone, the ring empties and waits for the next keyframe.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRingEviction,
    testing::Values(
        EvictionCase{"durationLimit", 1'000'000, 2.0, {key(0), delta(1), key(2), delta(3)}, {2, 3}},
        EvictionCase{"durationEqualToLimitIsKept", 1'000'000, 2.0, {key(0), delta(1)}, {0, 1}},
        EvictionCase{"durationSingleGroupEmpties", 1'000'000, 2.5, {key(0), delta(1), delta(2)}, {}},
        EvictionCase{"byteLimit", 250, 60, {key(0), delta(1), key(2), delta(3)}, {2, 3}},
        EvictionCase{"bytesEqualToLimitAreKept", 200, 60, {key(0), delta(1)}, {0, 1}},
        EvictionCase{"byteSingleGroupEmpties", 250, 60, {key(0), delta(1), delta(2)}, {}},
        EvictionCase{"byteLimitRemovesSeveralGroups",
                     150,
                     60,
                     {key(0, 1, 50), key(1, 1, 50), key(2, 1, 50), key(3, 1, 100)},
                     {2, 3}},
        EvictionCase{"newGroupAfterEmptying", 250, 60, {key(0), delta(1), delta(2), key(3), delta(4)}, {3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayRing, LimitCoverageOnlyShortensTheLastFrame) {
    struct Case {
        double to;
        double duration;
    };
    const Case cases[] = {
        {10.04, 10.04 - 10.0},       // inside: shortened
        {10.1, 0.1},                 // exactly the coverage end: unchanged
        {10.0, 0.1},                 // the frame's own timestamp: unchanged
        {11.0, 0.1},                 // beyond the coverage end: never lengthened
        {kNaN, 0.1},
        {kInf, 0.1},
    };
    for (const auto& c : cases) {
        // A fresh ring per case, because a shortened duration would carry over into the next one.
        Ring ring(1'000, 60);
        ring.append(key(10.0, 0.1));
        ring.limitCoverage(c.to);
        EXPECT_NEAR(ring.frames().back().duration, c.duration, 1e-12) << "to " << c.to;
    }
    Ring empty(1'000, 60);
    empty.limitCoverage(1);
    EXPECT_TRUE(empty.empty());
}

TEST(ReplayRing, AdvanceCoverageLengthensAndEvicts) {
    Ring ring(1'000'000, 3.0);
    ring.append(key(0, 0.5));
    ring.append(key(1, 0.5));
    ring.advanceCoverage(1.2); // before the coverage end: nothing
    EXPECT_EQ(ring.frames().back().duration, 0.5);
    // A time that is not a number must leave the duration alone rather than spread into the span.
    ring.advanceCoverage(kNaN);
    EXPECT_EQ(ring.frames().back().duration, 0.5);
    // The last frame starts at 1, so reaching 2.5 makes it 1.5 long. The span is then 2.5, still
    // within 3, and both groups stay.
    ring.advanceCoverage(2.5);
    EXPECT_EQ(ring.frames().back().duration, 1.5);
    EXPECT_EQ(timestamps(ring), (std::vector<double>{0, 1}));
    ring.advanceCoverage(3.5); // span 3.5 > 3: the first group goes
    EXPECT_EQ(timestamps(ring), (std::vector<double>{1}));
    ring.advanceCoverage(4.5); // span 3.5 again with one group: emptied
    EXPECT_TRUE(ring.empty());
    expectInvariants(ring);
}

TEST(ReplayRing, SnapshotStartsAtTheFirstKeyframeInTheWindow) {
    const Ring ring = twoFrameGroups(5); // keyframes 0..4, deltas at .5
    struct Case {
        double seconds;
        double end;
        std::vector<double> frames;
    };
    // Windows include their start and exclude their end. In the first case the delta at 1.5 lies
    // inside the window but is skipped, since its keyframe at 1 lies outside. A length that is
    // zero, negative or infinite, or an end that is not a number, gives no frames.
    const Case cases[] = {
        {1.5, 3.0, {2.0, 2.5}},      // window [1.5, 3): keyframe 2
        {2.0, 3.0, {1.0, 1.5, 2.0, 2.5}}, // window starts on a keyframe
        {0.4, 3.7, {}},              // window [3.3, 3.7) holds only a delta frame
        {1.0, 3.5, {3.0}},           // the frame at end is left out
        {100, 5.0, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5}},
        {0, 3.0, {}},
        {-1, 3.0, {}},
        {kInf, 3.0, {}},
        {1.0, kNaN, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timestamps(ring.snapshot(c.seconds, c.end)), c.frames) << c.seconds << " ending at " << c.end;
    EXPECT_TRUE(Ring(100, 60).snapshot(10, 10).empty());
}

TEST(ReplayRing, SelectionIsNothingWithoutAKeyframeInTheLookback) {
    Ring ring(1'000'000, 60);
    ring.append(key(0));
    for (double t = 1; t <= 40; t += 1) ring.append(delta(t));
    EXPECT_FALSE(ring.selection(30, 45).has_value()); // the only keyframe is before 15
    // Looking back 45 seconds puts the start at exactly 0, where the keyframe sits, so the start
    // is inclusive.
    EXPECT_TRUE(ring.selection(45, 45).has_value());
}

TEST(ReplayRing, SelectionLookbackIsLimitedToTheRingDuration) {
    Ring ring(1'000'000, 60);
    for (double t = 0; t < 60; t += 1) ring.append(key(t));
    // Sixty one-second frames span exactly the limit, so frame 0 is still held. Its absence from
    // the clip below therefore comes from the lookback and not from eviction.
    ASSERT_EQ(ring.frames().front().timestamp, 0);
    // Asked for 90 s at 60.5: the start is 0.5, so the clip begins at 1.
    const auto clip = ring.selection(90, 60.5);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frames.front().timestamp, 1);
    EXPECT_EQ(clip->frames.back().timestamp, 59);
}

TEST(ReplayRing, SelectionEndsAtTheTrigger) {
    struct Case {
        const char* name;
        double lastTimestamp;
        double lastDuration;
        double trigger;
        double end;
        double endedBeforeTrigger;
        std::size_t frames;
    };
    // The clip's end is the smaller of the trigger and the last chosen frame's coverage end.
    // Coverage to 10.08 is cut to 10; coverage to 8 leaves 2 seconds missing. A frame stamped
    // exactly at the trigger does not count, so the third clip falls back to the frame at 6, ends
    // at 6.5 and is 3.5 seconds short.
    const Case cases[] = {
        {"lastFrameCoversPastTrigger", 9.98, 0.1, 10.0, 10.0, 0.0, 3},
        {"lastFrameEndedBeforeTrigger", 7.9, 0.1, 10.0, 8.0, 2.0, 3},
        {"frameAtTriggerIsLeftOut", 10.0, 0.1, 10.0, 6.5, 3.5, 2},
    };
    for (const auto& c : cases) {
        Ring ring(1'000'000, 60);
        ring.append(key(5, 0.5));
        ring.append(delta(6, 0.5));
        ring.append(delta(c.lastTimestamp, c.lastDuration));
        const auto clip = ring.selection(30, c.trigger);
        // Stops before the clip is dereferenced; reading an empty optional is undefined.
        ASSERT_TRUE(clip) << c.name;
        EXPECT_NEAR(clip->end, c.end, 1e-9) << c.name;
        EXPECT_NEAR(clip->endedBeforeTrigger, c.endedBeforeTrigger, 1e-9) << c.name;
        EXPECT_EQ(clip->frames.size(), c.frames) << c.name;
        EXPECT_TRUE(clip->frames.front().isKeyframe);
    }
}

TEST(ReplayRing, SelectionRefusesBadArgumentsAndEarlyTriggers) {
    const Ring ring = twoFrameGroups(3);
    EXPECT_FALSE(ring.selection(0, 2));
    EXPECT_FALSE(ring.selection(kNaN, 2));
    EXPECT_FALSE(ring.selection(kInf, 2));
    EXPECT_FALSE(ring.selection(5, kInf));
    EXPECT_FALSE(ring.selection(5, 0)); // no frame before the trigger
    EXPECT_FALSE(Ring(100, 60).selection(5, 5));
}

TEST(ReplayRing, FramesShareTheirEncodedBytes) {
    ReplayRing<EncodedSample> ring(1'000'000, 60);
    const auto format = std::make_shared<const VideoFormatDescription>(
        VideoFormatDescription{64, 64, {}, {1, 0x64, 0, 0x1f, 0xff}});
    for (int i = 0; i < 4; ++i) {
        const auto sample = EncodedSample::make(std::vector<std::uint8_t>(200, static_cast<std::uint8_t>(i)),
                                                MediaTime::fromSeconds(i), MediaTime::fromSeconds(1), i == 0, format);
        // The ring counts the size it is given here, so four samples of 200 bytes make 800. Only
        // the first is a keyframe, which puts all four in one group.
        ring.append(ReplayFrame<EncodedSample>{double(i), 1.0, sample.totalSampleSize(), sample.isKeyframe(), sample});
    }
    ASSERT_EQ(ring.frames().size(), 4u);
    EXPECT_EQ(ring.byteCount(), 800);
    const auto clip = ring.selection(10, 10);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Compares addresses and not contents: a deep copy would hold equal bytes but fail here.
        EXPECT_EQ(clip->frames[i].payload.buffer.get(), ring.frames()[i].payload.buffer.get());
        EXPECT_EQ(clip->frames[i].payload.buffer->formatDescription.get(), format.get());
    }
    EXPECT_EQ(EncodedSample{}.totalSampleSize(), 0);
}
