/*
 * Checks the layout of random ids and both spellings of a fixed one.
 */
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace zelvor;

TEST(Uuid, RandomIdsAreVersionFourInTheStandardForm) {
    const auto a = Uuid::random();
    const auto b = Uuid::random();
    EXPECT_NE(a, b);
    const auto text = a.string();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[i], '-');
    EXPECT_EQ(text[14], '4');
    // The top two bits of this digit are fixed to 10, leaving 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    // string() writes capitals, so no lowercase digit may appear.
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    const Uuid fixed({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0xfe, 0xff});
    EXPECT_EQ(fixed.string(), "12345678-9ABC-4DEF-8001-02030405FEFF");
    EXPECT_EQ(fixed.lowercaseString(), "12345678-9abc-4def-8001-02030405feff");
}
