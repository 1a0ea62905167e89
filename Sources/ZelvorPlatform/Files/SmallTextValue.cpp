/*
 * Cuts a short text value out of raw bytes, keeping what precedes the first terminator if it is
 * well-formed UTF-8. The file reader passes its bytes through the same decoder and turns a
 * PlatformError into an absent value, so its callers cannot tell an unreadable file from a
 * malformed one.
 */
#include "ZelvorPlatform/Files/SmallTextValue.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace zelvor {
namespace {

// Well-formed UTF-8: no overlongs, surrogates or code points past U+10FFFF.
// Only ever given small values, so the int32 offsets ICU uses suffice.
bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        // Moves offset past one sequence and makes c negative when that sequence is ill-formed.
        U8_NEXT(data, offset, length, c);
        if (c < 0) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> decodeSmallTextValue(std::string_view bytes, char terminator) {
    if (bytes.empty() || bytes.size() > kSmallTextValueLimit) return std::nullopt;
    const std::size_t end = bytes.find(terminator);
    if (end == std::string_view::npos) return std::nullopt;
    // Bytes after the terminator are neither returned nor checked. A lone terminator yields an
    // empty string, not an absent value.
    const std::string_view text = bytes.substr(0, end);
    if (!isValidUtf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> readSmallTextValue(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = readRegularFileNoFollow(path, kSmallTextValueLimit);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    return decodeSmallTextValue(bytes, '\n');
}

} // namespace zelvor
