/*
 * Checks that small text values are accepted only when terminated, short enough and valid UTF-8,
 * first on bytes in memory and then on files. Refusal is nullopt, kept apart from an empty value,
 * which is valid.
 */
#include "ZelvorPlatform/Files/SmallTextValue.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zelvor;
using std::nullopt;

namespace {

TEST(SmallTextValue, DecodesOnlyTerminatedSmallUtf8Values) {
    using namespace std::string_literals;
    // The s suffix on some literals keeps NULs inside the bytes. The size limit counts the
    // terminator: 255 letters plus one make 256 and pass, 256 plus one make 257 and are refused.
    struct Case {
        const char* name;
        std::string bytes;
        char terminator;
        std::optional<std::string> expected;
    } cases[] = {
        {"zero-terminated field", "6.1.0-18-amd64\0\0\0"s, '\0', "6.1.0-18-amd64"},
        {"newline-terminated file", "ThinkPad\n", '\n', "ThinkPad"},
        {"text stops at the first terminator", "a\0b\0"s, '\0', "a"},
        {"only a terminator", "\n", '\n', ""},
        {"empty value", "", '\0', nullopt},
        {"no terminator", "x86_64", '\0', nullopt},
        {"256 bytes with the terminator last", std::string(255, 'a') + '\0', '\0', std::string(255, 'a')},
        {"257 bytes", std::string(256, 'a') + '\0', '\0', nullopt},
        {"300 bytes", std::string(299, 'a') + '\0', '\0', nullopt},
        {"non-ASCII UTF-8 kept", "Zürich\n", '\n', "Zürich"},
        {"Latin-1 byte", "Z\xfcrich\n", '\n', nullopt},
        {"overlong encoding", "\xc0\xaf\n", '\n', nullopt},
        {"UTF-16 surrogate", "\xed\xa0\x80\n", '\n', nullopt},
        {"cut multibyte sequence", "\xe2\x82\n", '\n', nullopt},
        {"invalid bytes after the terminator ignored", "ok\n\xff"s, '\n', "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeSmallTextValue(c.bytes, c.terminator), c.expected);
    }
}

TEST(SmallTextValue, ReadsSingleValueFilesAndRefusesTheRest) {
    const test::TemporaryTree tree;
    const auto plain = tree.write("product_name", "20XW0055GE\n");
    const auto unterminated = tree.write("no_newline", "20XW0055GE");
    const auto large = tree.write("large", std::string(300, 'x') + "\n");
    // The target is readable by itself, so the nullopt for "link" comes from refusing links.
    tree.link("link", plain);
    EXPECT_EQ(readSmallTextValue(plain), "20XW0055GE");
    // A file without its final newline is refused, although the same text with one is accepted
    // above.
    EXPECT_EQ(readSmallTextValue(unterminated), nullopt);
    EXPECT_EQ(readSmallTextValue(large), nullopt);
    EXPECT_EQ(readSmallTextValue(tree.root() / "link"), nullopt);
    EXPECT_EQ(readSmallTextValue(tree.root() / "missing"), nullopt);
    EXPECT_EQ(readSmallTextValue(tree.root()), nullopt);
}

TEST(SmallTextValue, ReadsTheKernelsOwnValues) {
    // Files under /proc report a size of 0 while holding text, so the reader must not rely on the
    // reported size.
    const auto release = readSmallTextValue("/proc/sys/kernel/osrelease");
    ASSERT_TRUE(release.has_value());
    EXPECT_FALSE(release->empty());
    EXPECT_EQ(release->find('\n'), std::string::npos);
}

} // namespace
