/*
 * Validates, converts, compares, trims and splits UTF-8 text with ICU. Validation and the scans
 * for unwanted or blank characters share one code point loop that stops as soon as its visitor
 * returns false. Comparison goes through UTF-16 and NFC normalization and back to UTF-8. Trimming
 * and splitting return views into the caller's bytes, so that text must outlive the results.
 */
#include "ZelvorReports/Unicode.hpp"

#include <new>
#include <stdexcept>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace zelvor {

namespace {

void requireSuccess(UErrorCode status, const char* what) {
    // Running out of memory keeps its standard exception type; other ICU failures become a
    // runtime_error with the ICU error name.
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Calls visit(codePoint) for each code point; invalid sequences give a negative value.
template <typename Visit>
bool eachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past at least one byte even for malformed input, so the loop always ends. Empty
        // text never reaches the visitor and gives true.
        U8_NEXT(bytes, i, length, c);
        if (!visit(c)) return false;
    }
    return true;
}

// The space separator category includes the no-break space but no line breaks. Callers rule out
// negative values first.
bool isHorizontalWhitespace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    requireSuccess(status, "NFC");
    return *normalizer;
}

} // namespace

bool isValidUtf8(std::string_view text) {
    return eachCodePoint(text, [](UChar32 c) { return c >= 0; });
}

icu::UnicodeString toUnicode(std::string_view utf8) {
    // Malformed sequences turn into U+FFFD instead of failing; callers that must reject them use
    // isValidUtf8.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The bounds count UTF-16 units of the ICU string, not bytes of the UTF-8 result.
std::string toUtf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

bool containsControlOrFormat(std::string_view utf8) {
    // The visitor returns true for acceptable characters, so an early stop means that a control or
    // format character was found; hence the negation.
    return !eachCodePoint(utf8, [](UChar32 c) {
        // A malformed sequence is judged as U+FFFD, which is in neither category, so it does not
        // count as a match.
        const int8_t type = u_charType(c < 0 ? 0xFFFD : c);
        return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR;
    });
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes need no normalization. Otherwise U+00E9 and "e" followed by U+0301 compare
    // equal, because both normalize to U+00E9.
    if (a == b) return true;
    return canonicalKey(a) == canonicalKey(b);
}

std::string canonicalKey(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc().normalize(toUnicode(utf8), status);
    requireSuccess(status, "normalize");
    return toUtf8(normalized);
}

std::string_view trimHorizontalWhitespace(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        // Reading ahead in a copy leaves start in front of the first character that must stay.
        // Malformed bytes also stop the trimming and are kept.
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isHorizontalWhitespace(c)) break;
        start = next;
    }
    while (length > start) {
        int32_t previous = length;
        UChar32 c;
        // Bounded by start, so the backward scan cannot re-enter what was trimmed in front; text
        // of whitespace alone ends as an empty view.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isHorizontalWhitespace(c)) break;
        length = previous;
    }
    return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length - start));
}

bool isBlank(std::string_view utf8) {
    return eachCodePoint(utf8, [](UChar32 c) {
        if (c < 0) return false;
        // Adds the line breaks that trimming leaves alone: line feed to carriage return, next
        // line, and the line and paragraph separators.
        return isHorizontalWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    });
}

bool isWhitespaceCharacter(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(grapheme.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(grapheme.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

GraphemeSplitter::GraphemeSplitter() {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the boundaries independent of the user's language settings.
    iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    requireSuccess(status, "grapheme iterator");
}

GraphemeSplitter::~GraphemeSplitter() = default;

std::vector<std::string_view> GraphemeSplitter::split(std::string_view utf8) {
    std::vector<std::string_view> out;
    if (utf8.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    requireSuccess(status, "utext");
    iterator_->setText(text, status);
    if (U_FAILURE(status)) {
        // Closed by hand because the call below throws and nothing else owns the text.
        utext_close(text);
        requireSuccess(status, "grapheme text");
    }
    // Boundaries of a UTF-8 UText are byte offsets.
    int32_t start = iterator_->first();
    // For "e", U+0301 and "x" the boundaries are 0, 3 and 4, which gives one view of three bytes
    // and one of a single byte.
    for (int32_t end = iterator_->next(); end != icu::BreakIterator::DONE; end = iterator_->next()) {
        out.push_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    // The iterator keeps a shallow reference; detach it before the text goes.
    UErrorCode ignored = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &ignored);
    iterator_->setText(empty, ignored);
    utext_close(text);
    utext_close(empty);
    return out;
}

} // namespace zelvor
