#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Small text values the kernel hands out: uname's fields (zero-terminated
// arrays) and single-value files under /sys and /proc (newline-terminated).
inline constexpr std::size_t kSmallTextValueLimit = 256;

// The text before the first terminator of a value of 1 to 256 bytes, when it
// is valid UTF-8; absent for an empty or larger value, one without a
// terminator, or bytes that are not UTF-8. The text is never altered.
std::optional<std::string> decodeSmallTextValue(std::string_view bytes, char terminator);

// A single-value file read whole without following a final link and decoded
// with a newline terminator; absent when it cannot be read.
std::optional<std::string> readSmallTextValue(const std::filesystem::path& path);

} // namespace zelvor
