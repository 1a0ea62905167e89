#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <vector>

namespace zelvor {

// Text helpers over UTF-8 strings, all backed by ICU.

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::string_view text);

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);
std::string toUtf8(const icu::UnicodeString& text, int32_t start, int32_t end);

// True when any code point is of general category Cc or Cf.
bool containsControlOrFormat(std::string_view utf8);

// Equal under canonical equivalence (as user-perceived text compares).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form, a key under which canonically equivalent texts coincide.
std::string canonicalKey(std::string_view utf8);

// Removes horizontal whitespace (space separators and the tab) from both ends.
std::string_view trimHorizontalWhitespace(std::string_view utf8);

// True when the text is empty or holds only whitespace and line breaks.
bool isBlank(std::string_view utf8);

// A character (grapheme cluster) is whitespace when its first code point is.
bool isWhitespaceCharacter(std::string_view grapheme);

// Splits text into user-perceived characters (extended grapheme clusters).
// One splitter serves many texts on one thread.
class GraphemeSplitter {
public:
    GraphemeSplitter();
    ~GraphemeSplitter();
    GraphemeSplitter(const GraphemeSplitter&) = delete;
    GraphemeSplitter& operator=(const GraphemeSplitter&) = delete;

    std::vector<std::string_view> split(std::string_view utf8);

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
};

} // namespace zelvor
