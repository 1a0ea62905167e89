/*
 * Feeds raw output bytes to ReportEngineOutput and checks the single line of text it hands back
 * for display. The table cases give one chunk to a fresh object, while the later tests call the
 * same object repeatedly, because the bytes of an unfinished UTF-8 character are carried from one
 * call into the next.
 */
#include "ZelvorApp/Editing/ReportEngineOutput.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

struct ChunkCase {
    const char* name;
    std::string chunk;
    std::string progress;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const ChunkCase& value, std::ostream* out) { *out << value.name; }


class EngineProgressTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(EngineProgressTest, ShowsTheChunksLastNonEmptyLine) {
    ReportEngineOutput output;
    EXPECT_EQ(output.progressOf(GetParam().chunk), GetParam().progress);
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// In the combined case, x and 300 pairs of e with U+0301 make 301 visible characters, so just the
// x is cut. Counted by code point there would be 601, and the last 300 would hold 150 pairs.
INSTANTIATE_TEST_SUITE_P(
    Chunks, EngineProgressTest,
    ::testing::Values(ChunkCase{"ALineAnEmptyLineAndALine", "a\n\nb", "b"},
                      ChunkCase{"ATrailingLineFeed", "first\nsecond\n", "second"},
                      ChunkCase{"OnlyLineFeeds", "\n\n\n", "Processing…"},
                      ChunkCase{"Nothing", "", "Processing…"},
                      ChunkCase{"ALongLineKeepsItsLast300Characters", std::string(700, 'a') + std::string(300, 'z'),
                                std::string(300, 'z')},
                      ChunkCase{"CharactersAreCountedNotBytes", repeated("é", 400), repeated("é", 300)},
                      ChunkCase{"ACombinedCharacterCountsOnce", "x" + repeated("e\xCC\x81", 300), repeated("e\xCC\x81", 300)},
                      ChunkCase{"InvalidBytesBecomeReplacementCharacters", "bad \xFF byte", "bad \xEF\xBF\xBD byte"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportEngineOutputTest, ACharacterSplitBetweenTwoChunksArrivesWhole) {
    ReportEngineOutput output;
    // 0xC3 opens a two-byte character, so it is held back here and completed by the 0xA9 that
    // starts the next chunk.
    EXPECT_EQ(output.progressOf("caf\xC3"), "caf");
    EXPECT_EQ(output.progressOf("\xA9 ready"), "\xC3\xA9 ready");
}

TEST(ReportEngineOutputTest, TheFinalLineIsTheLastNonEmptyLineLeftAtTheExitIfAny) {
    ReportEngineOutput output;
    EXPECT_EQ(output.finalLineOf("one\ntwo\n\n"), "two");
    EXPECT_EQ(output.finalLineOf("\n"), std::nullopt);
    EXPECT_EQ(output.finalLineOf(""), std::nullopt);
    // Two bytes of a three-byte character stay behind, and the final call turns both into one
    // replacement character.
    EXPECT_EQ(output.progressOf("half \xE2\x80"), "half ");
    EXPECT_EQ(output.finalLineOf(""), "\xEF\xBF\xBD") << "an unfinished character at the very end is replaced";
}

} // namespace
