/*
 * Measures, trims and tests UTF-8 text by code point or grapheme cluster instead of by byte, with
 * ICU doing the decoding. Trimming and the white-space test share one walker that hands a visitor
 * each code point with its byte range, so a result can be cut from the original bytes. Counting
 * validates the text first and then steps ICU's root-locale break iterator over it. Nothing is
 * kept between calls.
 */
#include "ZelvorHosted/Requests/ServiceText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cctype>
#include <memory>

namespace zelvor {

namespace {

// U8_NEXT advances the offset itself and gives a negative value for an ill-formed sequence, which
// ends the check. Empty text passes.
bool isUtf8(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The visitor returns false to stop early. Ill-formed bytes reach it as a negative code point, so
// it must accept one.
template <class Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (!visit(c, start, offset)) return;
    }
}

bool whitespace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

} // namespace

// An "e" followed by U+0301 is three bytes and two code points but counts as 1. Empty text counts
// as 0, not none.
std::optional<std::size_t> characterCount(std::string_view utf8) {
    if (!isUtf8(utf8) || utf8.size() > INT32_MAX) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    characters->setText(text);
    std::size_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string trimmingWhitespace(std::string_view utf8) {
    // The size serves as "nothing found yet". For "  ab " the walk ends with first 2 and last 4,
    // and the cut is "ab".
    std::size_t first = utf8.size();
    std::size_t last = 0;
    forEachCodePoint(utf8, [&](UChar32 c, std::int32_t start, std::int32_t end) {
        if (!whitespace(c)) {
            if (first == utf8.size()) first = static_cast<std::size_t>(start);
            last = static_cast<std::size_t>(end);
        }
        return true;
    });
    if (first == utf8.size()) return {};
    return std::string(utf8.substr(first, last - first));
}

bool containsWhitespace(std::string_view utf8) {
    bool found = false;
    forEachCodePoint(utf8, [&](UChar32 c, std::int32_t, std::int32_t) {
        found = whitespace(c) || c == 0x2028 || c == 0x2029 || c == 0x85;
        return !found;
    });
    return found;
}

bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace zelvor
