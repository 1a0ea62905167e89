/*
 * Trims titles and cuts them to length by what a reader sees as characters, using ICU. Text is
 * converted from UTF-8 to ICU's UTF-16 string, cut there by index and converted back. displayTitle
 * trims first, so leading white space does not use up the limit.
 */
#include "ZelvorHosted/Records/DisplayTitle.hpp"

#include <memory>
#include <stdexcept>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zelvor::hostedrecords {

namespace {

icu::UnicodeString toUnicode(std::string_view utf8) {
    // ICU puts U+FFFD in place of malformed bytes, so bad input does not fail here.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string trimmedText(std::string_view utf8) {
    const icu::UnicodeString text = toUnicode(utf8);
    // Both indexes move by whole code points, so a surrogate pair is not split. Two spaces, "Hi"
    // and one space give start 2 and end 4; blank text leaves them equal and the result empty.
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) break;
        end = previous;
    }
    return toUtf8(text.tempSubStringBetween(start, end));
}

std::string leadingCharacters(std::string_view utf8, std::size_t count) {
    const icu::UnicodeString text = toUnicode(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the cut independent of the machine's language settings.
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) throw std::runtime_error("ICU has no character break rules.");
    characters->setText(text);
    int32_t end = characters->first();
    for (std::size_t seen = 0; seen < count; ++seen) {
        const int32_t next = characters->next();
        // The text has fewer clusters than count, so it is returned whole.
        if (next == icu::BreakIterator::DONE) return toUtf8(text);
        end = next;
    }
    // For an "e" with a combining accent followed by "xy", the boundaries are 0, 2, 3 and 4; a
    // count of 2 ends at 3 and keeps the accent with its letter.
    return toUtf8(text.tempSubStringBetween(0, end));
}

std::optional<std::string> displayTitle(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    const std::string trimmed = trimmedText(*title);
    if (trimmed.empty()) return std::nullopt;
    return leadingCharacters(trimmed, kMaximumTitleCharacters);
}

} // namespace zelvor::hostedrecords
