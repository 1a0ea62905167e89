/*
 * Works out the name of a clip from text. One entry point takes the heading out of a report's
 * Markdown; the other chooses between a title and a note, trims the choice and then shortens it,
 * in that order, so blanks at the ends do not use up the character limit. The helpers pass views
 * into the caller's text and copy only the final piece.
 */
#include "ZelvorApp/Inventory/ClipName.hpp"

#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zelvor {

namespace {

// Space separators, line and paragraph separators, the tab and the line breaks.
bool isTrimmed(UChar32 c) {
    // The category test below would miss these: Unicode classes the tab, the line breaks and
    // U+0085 as control characters, not separators.
    if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8, so trimming stops there and keeps
        // those bytes.
        if (c < 0 || !isTrimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    // Stopping at start makes text of white space alone come out empty instead of running
    // backwards past it.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    // Every character takes at least one byte.
    if (text.size() <= count) return std::string(text);
    thread_local GraphemeSplitter splitter;
    const std::vector<std::string_view> characters = splitter.split(text);
    if (characters.size() <= count) return std::string(text);
    // The pieces are views into text, so the end of the last kept one, less text.data(), is the
    // byte length to keep; a cut never falls inside a character.
    const std::string_view last = characters[count - 1];
    return std::string(text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data())));
}

} // namespace

std::string reportTitle(std::string_view markdown) {
    while (!markdown.empty()) {
        const auto feed = markdown.find('\n');
        std::string_view line = markdown.substr(0, feed);
        // Without a further line feed the rest becomes empty, which ends the loop after this last
        // line.
        markdown = feed == std::string_view::npos ? std::string_view{} : markdown.substr(feed + 1);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("# ")) return std::string(line.substr(2));
    }
    return {};
}

std::string clipDisplayName(std::string_view title, std::string_view note) {
    const std::string_view source = title.empty() ? note : title;
    return leadingCharacters(trimmed(source), SavedCapture::maximumNameCharacters);
}

} // namespace zelvor
