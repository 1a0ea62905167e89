/*
 * Records gaps into a list and compares what remains, covering how neighbouring gaps merge and
 * when old ones are dropped. The table cases replay their records in order through one list,
 * because both merging and dropping depend on what came before. Two direct cases cover the size
 * cap, removal by time and clearing.
 */
#include "ZelvorCore/Replay/CaptureGapList.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

struct Record {
    double start;
    double end;
    const char* reason;
};

struct GapCase {
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<Record> records;
    std::vector<CaptureGap> expected;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class CaptureGapListRecord : public testing::TestWithParam<GapCase> {};

TEST_P(CaptureGapListRecord, MergesAndPrunes) {
    const auto& c = GetParam();
    CaptureGapList gaps(60);
    for (const auto& r : c.records) gaps.record(r.start, r.end, r.reason);
    EXPECT_EQ(std::vector<CaptureGap>(gaps.entries().begin(), gaps.entries().end()), c.expected);
}

// The 60 second limit counts back from the newest end: with a gap ending at 101 the cutoff is 41,
// so an entry ending at 41 stays and one ending at 1 goes. In doubles 2.1 - 2 is slightly above
// 0.1 while 2 + 0.1 equals 2.1, so the merge case depends on how the tolerance is compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureGapListRecord,
    testing::Values(
        GapCase{"startingWithinATenthMerges", {{1, 2, "A"}, {2.1, 3, "A"}}, {{1, 3, "A"}}},
        GapCase{"startingInsideMerges", {{1, 2, "A"}, {1.5, 1.8, "A"}}, {{1, 2, "A"}}},
        GapCase{"earlierStartWidensTheEntry", {{5, 6, "A"}, {4, 5.5, "A"}}, {{4, 6, "A"}}},
        GapCase{"startingElevenHundredthsAfterStaysApart",
                {{1, 2, "A"}, {2.11, 3, "A"}},
                {{1, 2, "A"}, {2.11, 3, "A"}}},
        GapCase{"otherReasonStaysApart", {{1, 2, "A"}, {2.05, 3, "B"}}, {{1, 2, "A"}, {2.05, 3, "B"}}},
        GapCase{"onlyTheLastEntryMerges",
                {{1, 2, "A"}, {2.05, 3, "B"}, {3.05, 4, "A"}},
                {{1, 2, "A"}, {2.05, 3, "B"}, {3.05, 4, "A"}}},
        GapCase{"olderThanTheRingIsDropped", {{0, 1, "A"}, {100, 101, "B"}}, {{100, 101, "B"}}},
        GapCase{"endingExactlyAtTheLimitIsKept", {{0, 41, "A"}, {100, 101, "B"}}, {{0, 41, "A"}, {100, 101, "B"}}},
        GapCase{"mergeKeepsTheLaterEnd", {{30, 100, "A"}, {40, 50, "A"}}, {{30, 100, "A"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureGapList, KeepsTheNewest256) {
    CaptureGapList gaps(1'000'000);
    // Half a second separates these gaps, so they stay apart despite sharing a reason, and the
    // huge time limit leaves only the cap to drop entries: 300 - 256 = 44 is the first survivor.
    for (int i = 0; i < 300; ++i) gaps.record(i, i + 0.5, "Screen capture dropped a frame.");
    ASSERT_EQ(gaps.entries().size(), CaptureGapList::capacity);
    EXPECT_EQ(gaps.entries().front().startSeconds, 44);
    EXPECT_EQ(gaps.entries().back().startSeconds, 299);
}

TEST(CaptureGapList, RemovesGapsEndingBeforeATimeAndClears) {
    CaptureGapList gaps(60);
    gaps.record(0, 1, "A");
    gaps.record(2, 3, "B");
    gaps.record(4, 5, "A");
    gaps.removeEndingBefore(3); // the gap ending at 3 is not before 3
    ASSERT_EQ(gaps.entries().size(), 2u);
    EXPECT_EQ(gaps.entries().front().reason, "B");
    gaps.clear();
    EXPECT_TRUE(gaps.entries().empty());
}
