#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReportInput/CaptureReviewError.hpp"
#include "ZelvorReportInput/PreparationCancellation.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor::reportinput {

// A regular file opened without following a link, with its size at opening.
struct GuardedFile {
    UniqueFd fd;
    std::int64_t size = 0;
};

// The guarded file check: the item itself must be a regular file whose size
// lies within [minimum, maximum], checked on the descriptor it is then read
// through. A failed check throws CaptureReviewError(failure); a failure to
// read the item's metadata passes through.
GuardedFile openGuarded(const std::filesystem::path& path, std::int64_t minimum, std::int64_t maximum,
                        CaptureReviewError::Kind failure);
// openGuarded, then the whole file; one that grows or shrinks out of the
// bounds while it is read fails the same way.
std::string readGuarded(const std::filesystem::path& path, std::int64_t minimum, std::int64_t maximum,
                        CaptureReviewError::Kind failure);

// The number of UTF-16 code units of UTF-8 text, or none when it is not UTF-8.
std::optional<std::int64_t> utf16Length(std::string_view utf8);

std::string sha256Hex(std::string_view bytes);

// Creates a new file (never replacing anything), writes it and flushes it to disk.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes);
// Copies a file opened by openGuarded into a new file, flushed to disk; more
// than `maximum` bytes fail with `failure`.
void copyIntoNewFile(GuardedFile& source, const std::filesystem::path& destination, std::int64_t maximum,
                     CaptureReviewError::Kind failure, const IsCancelled& isCancelled);

} // namespace zelvor::reportinput
