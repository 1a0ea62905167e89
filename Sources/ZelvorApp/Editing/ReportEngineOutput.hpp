#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Turns the report engine's output into its progress line: each chunk as it
// arrives shows its last non-empty line, at most 300 characters of it (the
// end of the line). Invalid UTF-8 becomes U+FFFD; a character split between
// two chunks is carried over whole rather than broken into two.
class ReportEngineOutput {
public:
    static constexpr std::size_t kProgressCharacters = 300;
    // Room for that many characters of four bytes each, what is kept of a line as it is read.
    static constexpr std::size_t kProgressBytes = kProgressCharacters * 4;
    static constexpr const char* kProcessing = "Processing…";

    // The progress of one chunk: its last non-empty line, or "Processing…"
    // when it has none.
    std::string progressOf(std::string_view chunk);
    // The last non-empty line of what was left after the exit, if any.
    std::optional<std::string> finalLineOf(std::string_view remainder);

    // The last non-empty piece of text split at line feeds, cut to its last
    // kProgressCharacters characters (grapheme clusters).
    static std::optional<std::string> lastLine(std::string_view text);
    static std::string lastCharacters(std::string_view text, std::size_t count);

private:
    std::string decoded(std::string_view bytes, bool final);

    std::string carry_;
};

} // namespace zelvor
