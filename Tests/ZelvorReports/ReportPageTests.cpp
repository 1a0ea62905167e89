/*
 * Renders report text to HTML and compares the result exactly, either as a whole page against
 * golden files or as the article's content alone. Most tests pass their text through
 * paragraphHtml, which renders a page under a fixed title and lets articleOf cut out the article.
 * The tables then cover inline markup, very long input and link destinations, with the expected
 * HTML written out in escaped form. Because the comparisons are exact, a change in attribute
 * order, line breaks or escaping in the renderer shows up here.
 */
#include "ReportTestSupport.hpp"

#include "ZelvorReports/ReportPresentation.hpp"
#include "Support/CaseNames.hpp"

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Starts with a space because it is placed directly behind the closing quote of href in every
// expected anchor.
const std::string kRel = " rel=\"noreferrer noopener nofollow ugc\"";

// The article's content: what the page made of the report text.
std::string articleOf(const std::string& page) {
    const std::string open = "<article aria-label=\"Written report\">";
    const auto start = page.find(open);
    // Searches from the end, so if report text ever reached the page with an unescaped closing
    // tag, the cut would still include it and the comparison would fail instead of passing on a
    // shortened article.
    const auto end = page.rfind("</article>");
    // The marker text cannot equal any expected article, so a page without the element fails as an
    // ordinary mismatch.
    if (start == std::string::npos || end == std::string::npos) return "<no article>";
    return page.substr(start + open.size(), end - start - open.size());
}

std::string paragraphHtml(const std::string& markdown) {
    return articleOf(ReportPresentation::html(markdown, "t"));
}

// All three calls must give the same page. A report of nothing but white space counts as empty,
// and a blank title falls back to "Zelvor report"; for the title, the line separator U+2028 counts
// as blank too.
TEST(ReportPage, AnEmptyReportIsTheTemplateWithThePlaceholder) {
    const std::string golden = goldenFile("page-empty.html");
    EXPECT_EQ(ReportPresentation::html("", "Zelvor report"), golden);
    EXPECT_EQ(ReportPresentation::html(" \n\t\n", ""), golden);
    EXPECT_EQ(ReportPresentation::html("", " \n\r\n\u2028\t"), golden);
}

// The title carries angle brackets, double quotes, an ampersand and an apostrophe, so the golden
// page also fixes how each of them is escaped outside the article.
TEST(ReportPage, AMixedReportMatchesTheGoldenPage) {
    EXPECT_EQ(ReportPresentation::html(goldenFile("page-mixed.md"), "Crash <in> \"Settings\" & more's"),
              goldenFile("page-mixed.html"));
}

// The title appears once in the head and once in the heading, and each place needs its own
// escaping. The page also ends without a line break, which the golden files have to match.
TEST(ReportPage, TheBrandAndTitleAreWrittenEscapedInBothPlaces) {
    const std::string page = ReportPresentation::html("x", "A & <B>");
    EXPECT_NE(page.find("  <title>A &amp; &lt;B&gt;</title>\n"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"brand\">Zelvornic</div><h1>A &amp; &lt;B&gt;</h1>"), std::string::npos);
    EXPECT_FALSE(page.ends_with("\n"));
}

// Inside the fence only escaping takes place: the stars stay as they are and the indentation
// survives. The word "html" after the opening fence leaves no trace, and the line break before the
// closing fence is dropped.
TEST(ReportPage, ACodeBlockCannotCloseItsElement) {
    EXPECT_EQ(paragraphHtml("```html\n</code></pre><script>alert('x')</script>\n  \"q\" & **b**\n```"),
              "<pre><code>&lt;/code&gt;&lt;/pre&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\n"
              "  &quot;q&quot; &amp; **b**</code></pre>");
}

// A list keeps its first number, so "3." and "4." give start="3" with two items. The "1." after
// the blank line opens a second list instead of continuing as a fifth step, and the line break
// within the paragraph is kept.
TEST(ReportPage, BlocksRenderAsTheirElements) {
    EXPECT_EQ(paragraphHtml("## Two\n\n3. three\n4. four\n\n1. one\n\n- a\n- b\n\nline\nnext"),
              "<h2>Two</h2>\n<ol start=\"3\"><li>three</li><li>four</li></ol>\n<ol start=\"1\"><li>one</li></ol>\n"
              "<ul><li>a</li><li>b</li></ul>\n<p>line\nnext</p>");
}

// The html member is the paragraph's content without its p element, which the test adds; a row's
// text must therefore form exactly one paragraph.
struct InlineCase {
    std::string text;
    std::string html;
};

void PrintTo(const InlineCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class InlineRendering : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineRendering, EscapesEverythingAndMarksUpTheTokens) {
    EXPECT_EQ(paragraphHtml(GetParam().text), "<p>" + GetParam().html + "</p>");
}

// Markup is not nested: backticks inside strong text and stars inside a link label stay literal. A
// space just inside the opening or closing marker, or a line break between them, leaves the stars
// as text. Parentheses in a destination need angle brackets around it, yet a space is refused even
// there, and a link's title is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, InlineRendering,
    ::testing::Values(
        InlineCase{"a **bold** b *it* c `x < y` d",
                   "a <strong>bold</strong> b <em>it</em> c <code>x &lt; y</code> d"},
        InlineCase{"** not bold** and *not it * and `open", "** not bold** and *not it * and `open"},
        InlineCase{"**`code` inside**", "<strong>`code` inside</strong>"},
        InlineCase{"`**not strong**`", "<code>**not strong**</code>"},
        InlineCase{"``double`` and ***three***", "``double`` and ***three***"},
        InlineCase{"_under_ and __under__", "_under_ and __under__"},
        InlineCase{"\"quote\" & 'apostrophe' <b>", "&quot;quote&quot; &amp; &#39;apostrophe&#39; &lt;b&gt;"},
        InlineCase{"**a\nb**", "**a\nb**"},
        InlineCase{"*a* *b*", "<em>a</em> <em>b</em>"},
        InlineCase{"[clip](clip.mp4)", "<a href=\"clip.mp4\"" + kRel + ">clip</a>"},
        InlineCase{"[a](./evidence/a.png)", "<a href=\"./evidence/a.png\"" + kRel + ">a</a>"},
        InlineCase{"[**l** & <x>](clip.mp4 \"title\")",
                   "<a href=\"clip.mp4\"" + kRel + ">**l** &amp; &lt;x&gt;</a>"},
        InlineCase{"![shot](evidence/a.png)", "![shot](evidence/a.png)"},
        InlineCase{"[p](evidence/a(1).png)", "[p](evidence/a(1).png)"},
        InlineCase{"[p](<evidence/a(1).png>)", "<a href=\"evidence/a(1).png\"" + kRel + ">p</a>"},
        InlineCase{"[s](<evidence/a b.png>)", "[s](&lt;evidence/a b.png&gt;)"},
        InlineCase{"[report](report.md)", "[report](report.md)"}),
    [](const auto& info) {
        // Static, so that one object sees every row of the table; a new one for each call could
        // not tell that two texts had been reduced to the same identifier.
        static test::UniqueCaseNames unique;
        return unique(test::identifierFrom(info.param.text));
    });

// Reserves the final size first, so long inputs are built without repeated reallocation; zero
// times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Texts on which a backtracking matcher runs out of stack or takes quadratic time.
struct LongTextCase {
    std::string name;
    std::string markdown;
    std::string article;
};

void PrintTo(const LongTextCase& c, std::ostream* out) { *out << c.name; }

class LongLinkLikeText : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(LongLinkLikeText, RendersInsteadOfFailing) {
    std::string article;
    // An exception from the renderer is reported as a failure of this row. The variable is
    // declared outside because the macro runs its statement in a scope of its own.
    ASSERT_NO_THROW(article = paragraphHtml(GetParam().markdown));
    // Compared as a plain condition because EXPECT_EQ would print both strings, which run to
    // hundreds of thousands of characters in some rows.
    EXPECT_TRUE(article == GetParam().article) << "the page differs from the expected one";
}

// The repeat counts set the sizes: "[a](b " has 6 bytes, and 10,923 of them make 65,538, just over
// 64 KiB. In that row the complete link at the end must still be found after all the unfinished
// ones. In the last row, "end" keeps the final line break inside the paragraph.
INSTANTIATE_TEST_SUITE_P(
    Table, LongLinkLikeText,
    ::testing::Values(
        LongTextCase{"80,000 spaces before a destination", "[w](" + repeated(" ", 80000) + "clip.mp4)",
                     "<p><a href=\"clip.mp4\"" + kRel + ">w</a></p>"},
        LongTextCase{"200,000 spaces before a title", "[w](clip.mp4" + repeated(" ", 200000) + "'t')",
                     "<p><a href=\"clip.mp4\"" + kRel + ">w</a></p>"},
        LongTextCase{"40,000 opening brackets on one line", repeated("[", 40000),
                     "<p>" + repeated("[", 40000) + "</p>"},
        LongTextCase{"64 KiB of unfinished links before a link", repeated("[a](b ", 10923) + "[a](clip.mp4)",
                     "<p>" + repeated("[a](b ", 10923) + "<a href=\"clip.mp4\"" + kRel + ">a</a></p>"},
        LongTextCase{"40 KB of link ends opening angle brackets", repeated("](<", 13334),
                     "<p>" + repeated("](&lt;", 13334) + "</p>"},
        LongTextCase{"20,000 lines of unclosed code spans, stars and labels", repeated("`a *b **c [d\n", 20000) + "end",
                     "<p>" + repeated("`a *b **c [d\n", 20000) + "end</p>"}),
    [](const ::testing::TestParamInfo<LongTextCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "80,000 spaces" becomes
        // "80000_spaces". Nothing makes the names unique, so rows must still differ once the
        // punctuation is gone. The cast matters because std::isalnum is undefined for negative
        // values.
        std::string name;
        for (const char c : info.param.name)
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
            else if (c == ' ') name += '_';
        return name;
    });

// The href is written as it stands in the page, already escaped: "b=1&c=2" in the destination is
// "b=1&amp;c=2" here.
struct LinkCase {
    std::string destination;
    std::optional<std::string> href; // none: the link stays text
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.destination); }

class LinkSafety : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkSafety, OnlyWebPagesTheClipAndEvidenceBecomeAnchors) {
    const std::string markdown = "[label](" + GetParam().destination + ")";
    const std::string expected = GetParam().href
                                     ? "<a href=\"" + *GetParam().href + "\"" + kRel + ">label</a>"
                                     : [&] {
                                           // A refused link is expected back whole, with brackets,
                                           // label and destination escaped one character at a
                                           // time, so an ampersand just written is never escaped
                                           // again. Nothing inside it is marked up either: the
                                           // backticks in "javascript:alert`1`" do not become a
                                           // code span.
                                           std::string text;
                                           for (const char c : markdown) {
                                               if (c == '&') text += "&amp;";
                                               else if (c == '<') text += "&lt;";
                                               else if (c == '>') text += "&gt;";
                                               else if (c == '"') text += "&quot;";
                                               else if (c == '\'') text += "&#39;";
                                               else text += c;
                                           }
                                           return text;
                                       }();
    EXPECT_EQ(paragraphHtml(markdown), "<p>" + expected + "</p>");
}

// Local destinations are judged in decoded form but written as given. "clip%2Emp4" names the clip
// and keeps its escape in the anchor, while "evidence%2F..%2Fclip.mp4" decodes to a path with a
// dot-dot step and stays text. Escapes that are malformed, not UTF-8 (a lone C3), or stand for a
// control or invisible character such as U+200B are refused, and U+202E is refused even in a web
// address.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkSafety,
    ::testing::Values(
        LinkCase{"https://example.com/a?b=1&c=2#d", "https://example.com/a?b=1&amp;c=2#d"},
        LinkCase{"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        LinkCase{"http://[::1]:8080/x", "http://[::1]:8080/x"},
        LinkCase{"clip.mp4", "clip.mp4"},
        LinkCase{"./clip.mp4#t=5", "./clip.mp4#t=5"},
        LinkCase{"evidence/a.png", "evidence/a.png"},
        LinkCase{"evidence/run/evidence.json", "evidence/run/evidence.json"},
        LinkCase{"evidence/a%20b.png", "evidence/a%20b.png"},
        LinkCase{"clip%2Emp4", "clip%2Emp4"},
        LinkCase{"<clip.mp4>", "clip.mp4"},
        LinkCase{"report.md", std::nullopt},
        LinkCase{"../clip.mp4", std::nullopt},
        LinkCase{"/tmp/a.png", std::nullopt},
        LinkCase{"#top", std::nullopt},
        LinkCase{"mailto:x@example.com", std::nullopt},
        LinkCase{"https://user@example.com/", std::nullopt},
        LinkCase{"https://user:pw@example.com/", std::nullopt},
        LinkCase{"https:///path", std::nullopt},
        LinkCase{"https:example.com", std::nullopt},
        LinkCase{"//example.com/clip.mp4", std::nullopt},
        LinkCase{"javascript:alert`1`", std::nullopt},
        LinkCase{"JavaScript:void", std::nullopt},
        LinkCase{"data:text/html,x", std::nullopt},
        LinkCase{"file:///etc/passwd", std::nullopt},
        LinkCase{"evidence", std::nullopt},
        LinkCase{"evidence/", std::nullopt},
        LinkCase{"evidence//a.png", std::nullopt},
        LinkCase{"evidence/./a.png", std::nullopt},
        LinkCase{"./", std::nullopt},
        LinkCase{"clip.mp4?x=1", std::nullopt},
        LinkCase{"evidence/a:b.png", std::nullopt},
        LinkCase{"evidence%2F..%2Fclip.mp4", std::nullopt},
        LinkCase{"%2Ftmp/a.png", std::nullopt},
        LinkCase{"evidence/%zz.png", std::nullopt},
        LinkCase{"evidence/%C3.png", std::nullopt},
        LinkCase{"evidence/a%00.png", std::nullopt},
        LinkCase{"evidence/a%0A.png", std::nullopt},
        LinkCase{"evidence/%E2%80%8Ba.png", std::nullopt},
        LinkCase{"https://example.com/%E2%80%AE", std::nullopt},
        LinkCase{"evidence/a\\b.png", std::nullopt},
        LinkCase{"evidence/a%5Cb.png", std::nullopt},
        LinkCase{"evidence/\"onmouseover=x.png", std::nullopt}),
    [](const auto& info) {
        // This static belongs to this table alone. The prefix puts the expected outcome into the
        // test's name, so a failure shows at once whether an anchor or plain text was wanted.
        static test::UniqueCaseNames unique;
        return unique((info.param.href ? "AnchorFor_" : "TextFor_") + test::identifierFrom(info.param.destination));
    });

} // namespace
