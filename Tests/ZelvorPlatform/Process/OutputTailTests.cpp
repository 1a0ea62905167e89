/*
 * Checks a buffer that takes output in pieces and keeps the last non-empty ended line plus the
 * text after it, each cut to a byte limit. A table of pieces runs through a limit of 8, and a
 * second take must then find nothing.
 */
#include "ZelvorPlatform/Process/OutputTail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelvor;

namespace {

struct TailCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string kept;
};

class OutputTailCases : public ::testing::TestWithParam<TailCase> {};

TEST_P(OutputTailCases, KeepsTheLastLineAndTheLineNotYetEnded) {
    OutputTail tail(8);
    for (const auto& piece : GetParam().pieces) tail.append(piece);
    // Expected even after three bare line feeds, where take() returns "": pending() does not
    // promise any text.
    EXPECT_TRUE(tail.pending());
    EXPECT_EQ(tail.take(), GetParam().kept);
    EXPECT_FALSE(tail.pending());
    EXPECT_EQ(tail.take(), "");
}

// The literals are split after \xA9 because a hex escape takes in every hex digit that follows,
// here a to f.
INSTANTIATE_TEST_SUITE_P(
    Pieces, OutputTailCases,
    ::testing::Values(TailCase{"OneEndedLine", {"step 1\n"}, "step 1\n"},
                      TailCase{"LinesThenAnUnendedPiece", {"a\nb\n\nc"}, "b\nc"},
                      TailCase{"OnlyLineFeeds", {"\n\n\n"}, ""},
                      TailCase{"ALineAcrossPieces", {"ab", "cd\n", "\n"}, "abcd\n"},
                      TailCase{"AnEmptyLineAfterALineKeepsTheLine", {"abc\n", "\n", "de"}, "abc\nde"},
                      TailCase{"ALongLineKeepsItsEnd", {"0123456789abcdef\n"}, "89abcdef\n"},
                      TailCase{"ALongUnendedPieceKeepsItsEnd", {"0123456789", "abcdef"}, "89abcdef"},
                      // Eight bytes back would begin inside the "é": it starts after it.
                      TailCase{"NeverBeginsInsideACharacter", {"xxxxxxx\xC3\xA9" "abcdef"}, "\xC3\xA9" "abcdef"}),
    [](const auto& info) { return info.param.name; });

TEST(OutputTailTest, TakingStartsAfresh) {
    OutputTail tail(8);
    tail.append("first\nsecond");
    // Twelve bytes pass a limit of 8 because the line (5) and the unended text (6) are measured
    // apart.
    EXPECT_EQ(tail.take(), "first\nsecond");
    tail.append(" half\n");
    EXPECT_EQ(tail.take(), " half\n");
}

} // namespace
