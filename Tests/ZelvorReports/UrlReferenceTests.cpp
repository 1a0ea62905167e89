#include "ZelvorReports/UrlReference.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

TEST(PercentDecoding, FailsOnBadEscapesAndBadUtf8) {
    EXPECT_EQ(removingPercentEncoding("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(removingPercentEncoding("%C3%A9%e2%82%ac"), "\u00E9\u20AC");
    EXPECT_EQ(removingPercentEncoding(""), "");
    EXPECT_EQ(removingPercentEncoding("100%"), std::nullopt);
    EXPECT_EQ(removingPercentEncoding("%2"), std::nullopt);
    EXPECT_EQ(removingPercentEncoding("%zz"), std::nullopt);
    EXPECT_EQ(removingPercentEncoding("%C3"), std::nullopt);        // cut short
    EXPECT_EQ(removingPercentEncoding("%C0%AF"), std::nullopt);     // overlong "/"
    EXPECT_EQ(removingPercentEncoding("%ED%A0%80"), std::nullopt);  // a surrogate
    EXPECT_EQ(removingPercentEncoding("%F4%90%80%80"), std::nullopt); // past U+10FFFF
    EXPECT_EQ(removingPercentEncoding("\xFF"), std::nullopt);
}

struct ParseCase {
    std::string text;
    bool valid;
    std::optional<std::string> scheme = std::nullopt;
    std::optional<std::string> host = std::nullopt;
    std::string path = "";
};

TEST(UrlReference, ParsesStrictlyIntoComponents) {
    const ParseCase cases[] = {
        {"https://example.com/a/b?q=1&r=%20#top", true, "https", "example.com", "/a/b"},
        {"HTTP://EXAMPLE.COM", true, "HTTP", "EXAMPLE.COM", ""},
        {"http://user:pw@host:8080/x", true, "http", "host", "/x"},
        {"http://[::1]:80/", true, "http", "[::1]", "/"},
        {"http://[2001:db8::7]/", true, "http", "[2001:db8::7]", "/"},
        {"http://[::ffff:192.0.2.1]/", true, "http", "[::ffff:192.0.2.1]", "/"},
        {"http://[v7.fe:80]/", true, "http", "[v7.fe:80]", "/"},
        {"mailto:x@example.com", true, "mailto", std::nullopt, "x@example.com"},
        {"file:///etc/passwd", true, "file", "", "/etc/passwd"},
        {"clip.mp4", true, std::nullopt, std::nullopt, "clip.mp4"},
        {"./evidence/a(1).png#t=5", true, std::nullopt, std::nullopt, "./evidence/a(1).png"},
        {"evidence/a%20b.png", true, std::nullopt, std::nullopt, "evidence/a%20b.png"},
        {"//example.com/x", true, std::nullopt, "example.com", "/x"},
        {"#top", true, std::nullopt, std::nullopt, ""},
        {"", true, std::nullopt, std::nullopt, ""},
        {"./a:b", true, std::nullopt, std::nullopt, "./a:b"},
        {"evidence/a b.png", false},
        {"evidence/a%zz.png", false},
        {"evidence/a%2.png", false},
        {"evidence\\a.png", false},
        {"a\"b", false},
        {"a<b", false},
        {"caf\u00E9.png", false},
        {"1http://x", false},
        {":x", false},
        {"a:b/c", true, "a", std::nullopt, "b/c"},
        {"http://exa mple.com/", false},
        {"http://a@b@c/", false},
        {"http://host:8x/", false},
        {"http://[::1/", false},
        {"http://[1:2]/", false},
        {"http://[1::2::3]/", false},
        {"http://[::1]x/", false},
        {"http://h/#a#b", false},
        {"http://h/?a b", false},
    };
    for (const ParseCase& c : cases) {
        const auto url = UrlReference::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->recomposed(), c.text) << c.text;
    }
}

TEST(UrlReference, SeparatesUserInformationQueryAndFragment) {
    const auto url = UrlReference::parse("https://me:secret@example.com:8443/p%41th?x=1?y#frag/?");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user, "me");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->query, "x=1?y");
    EXPECT_EQ(url->fragment, "frag/?");
    EXPECT_EQ(url->decodedPath(), "/pAth");

    const auto userOnly = UrlReference::parse("https://me@example.com");
    ASSERT_TRUE(userOnly);
    EXPECT_EQ(userOnly->user, "me");
    EXPECT_EQ(userOnly->password, std::nullopt);

    const auto emptyQuery = UrlReference::parse("clip.mp4?");
    ASSERT_TRUE(emptyQuery);
    EXPECT_EQ(emptyQuery->query, "");
    EXPECT_EQ(emptyQuery->fragment, std::nullopt);
}

} // namespace
