#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvor {

// The note sent with a clip's hosted report: intent.txt of the capture
// directory. The clip list may submit clips whose folders were touched by
// other programs, so the note is read like every other report-input file:
// the item itself (a link is never followed), only a regular file, at most
// 32,768 bytes, checked on the descriptor it is read through, and UTF-8.
struct HostedReportNote {
    HostedReportNote() = delete;

    static constexpr std::string_view fileName = "intent.txt";
    static constexpr std::int64_t maximumBytes = 32'768;

    // The note, or the empty note when the file is missing or cannot be read
    // as above.
    static std::string read(const std::filesystem::path& directory);
};

} // namespace zelvor
