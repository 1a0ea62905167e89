#pragma once
// Shared by the report store's source files only.
#include "ZelvorReports/ReportStoreError.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor::report_store {

inline constexpr const char* kCaptureMustBeDirectory = "The capture must be a directory, not a symbolic link.";
inline constexpr const char* kCaptureChanged = "The capture directory changed or became a symbolic link.";
inline constexpr const char* kUnsupportedFilename = "Unsupported report filename.";
inline constexpr const char* kReportTooLarge = "This report is too large to open.";
inline constexpr const char* kWorkingCopyNotUtf8 = "The saved working copy is not valid UTF-8.";
inline constexpr const char* kNotRegularOrLink =
    "A report or evidence path is not a regular file/directory, or is a symbolic link.";
inline constexpr const char* kPathEscapes = "An evidence path escapes the selected capture.";

[[noreturn]] inline void fail(const char* sentence) { throw ReportStoreError::invalid(sentence); }

// Splits at every separator, keeping empty components ("" gives one empty component).
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator);
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);
std::string join(const std::vector<std::string>& components, std::string_view separator);

// True when anything, a symbolic link included, has the name.
bool existsAt(int directoryFd, const std::string& name);

// The location with every link resolved (realpath); none with errno set when that fails.
std::optional<std::filesystem::path> realPath(const std::filesystem::path& location);
// The location with its links resolved, or as written when it cannot be resolved.
std::filesystem::path resolvedOrSelf(const std::filesystem::path& location);

} // namespace zelvor::report_store
