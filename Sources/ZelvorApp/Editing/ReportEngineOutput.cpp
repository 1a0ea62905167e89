/*
 * Decodes each chunk of engine output to valid UTF-8 and picks the last non-empty line as
 * progress. Bytes of a character cut off at a chunk's end wait in carry_ and are put before the
 * next chunk, so chunks must be given in order, with the remainder last.
 */
#include "ZelvorApp/Editing/ReportEngineOutput.hpp"

#include "ZelvorReports/Unicode.hpp"

#include <algorithm>

namespace zelvor {

namespace {

// Bytes at the end that begin a UTF-8 sequence the text does not finish.
std::size_t unfinishedTail(std::string_view bytes) {
    // A sequence has at most four bytes, so an unfinished one has at most three.
    const std::size_t lookBack = std::min<std::size_t>(3, bytes.size());
    for (std::size_t back = 1; back <= lookBack; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // With E2 82 at the end, 82 is passed over and E2 is found at back 2; it announces three
        // bytes, so two are held back. With E2 82 AC it is found at back 3 and nothing is.
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

std::string ReportEngineOutput::decoded(std::string_view bytes, bool final) {
    std::string text = std::move(carry_);
    text.append(bytes);
    // A moved-from string has no promised content, so it is emptied explicitly.
    carry_.clear();
    if (!final) {
        const std::size_t tail = unfinishedTail(text);
        carry_ = text.substr(text.size() - tail);
        text.resize(text.size() - tail);
    }
    return toUtf8(toUnicode(text));
}

std::string ReportEngineOutput::progressOf(std::string_view chunk) {
    return lastLine(decoded(chunk, false)).value_or(kProcessing);
}

std::optional<std::string> ReportEngineOutput::finalLineOf(std::string_view remainder) {
    return lastLine(decoded(remainder, true));
}

std::optional<std::string> ReportEngineOutput::lastLine(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // In "a\nb\n\n" the first two rounds find empty pieces after the line feeds and move end
        // back; the third finds "b".
        const std::size_t lineFeed = text.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        if (end > start) return lastCharacters(text.substr(start, end - start), kProgressCharacters);
        if (lineFeed == std::string_view::npos) break;
        end = lineFeed;
    }
    return std::nullopt;
}

std::string ReportEngineOutput::lastCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count) return std::string(text); // no more bytes than allowed characters
    GraphemeSplitter splitter;
    const auto characters = splitter.split(text);
    if (characters.size() <= count) return std::string(text);
    const auto& first = characters[characters.size() - count];
    // The pieces are views into text, so the distance between the pointers is the byte offset
    // where the kept end begins.
    return std::string(text.substr(static_cast<std::size_t>(first.data() - text.data())));
}

} // namespace zelvor
