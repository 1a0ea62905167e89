/*
 * Checks that Base64 text round-trips and that malformed text decodes to nullopt.
 */
#include "ZelvorPlatform/Files/Base64.hpp"

#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>
#include <ostream>

using namespace zelvor;

namespace {

TEST(Base64Test, EncodesAndDecodesEveryLengthOfAGroup) {
    // Lengths 0 to 4 cover each padding form; the last value carries a NUL and bytes above 0x7F,
    // with its length given so the NUL does not end it.
    for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                    std::string("foob"), std::string("\xff\x00\x80", 3)}) {
        const std::string text = encodeBase64(bytes);
        EXPECT_EQ(text.size() % 4, 0u) << text;
        EXPECT_EQ(decodeBase64(text), bytes) << text;
    }
    EXPECT_EQ(encodeBase64("foob"), "Zm9vYg==");
}

struct RefusedText {
    const char* text;
};
void PrintTo(const RefusedText& value, std::ostream* out) { *out << '"' << value.text << '"'; }

class Base64RefusalTest : public ::testing::TestWithParam<RefusedText> {};

TEST_P(Base64RefusalTest, DecodesToNothing) { EXPECT_EQ(decodeBase64(GetParam().text), std::nullopt); }

// In "Zm9vYh==" the "h" is 33, binary 100001, and its low four bits belong to no byte. They must
// be zero, as in "g", which is 32.
INSTANTIATE_TEST_SUITE_P(Texts, Base64RefusalTest,
                         ::testing::Values(RefusedText{"Zm9vYg"}, RefusedText{"Zm9vYg="}, RefusedText{"Zm9v\nYg=="},
                                           RefusedText{"Zm9vYg=A"}, RefusedText{"Zm=vYg=="}, RefusedText{"Zm9-Yg=="},
                                           RefusedText{"Zm9vYh=="}, RefusedText{"===="}),
                         [](const ::testing::TestParamInfo<RefusedText>& info) {
                             // The index keeps names unique when texts differ only in characters
                             // an identifier cannot hold.
                             return zelvor::test::identifierFrom(info.param.text) + "_" +
                                    std::to_string(info.index);
                         });

} // namespace
