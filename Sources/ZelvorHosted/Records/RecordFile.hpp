#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor::hostedrecords {

// Reads a small record of a capture directory through one descriptor: opened
// without following a link, checked on that descriptor to be a regular file
// within `cap` bytes, and read with the cap, so one that grows past it while
// it is read fails too. None when nothing is at the path; HostedServiceError
// (invalidResponse) for a link, any other kind of item or too many bytes.
// Other failures of the file system pass through.
std::optional<std::string> readRecordFile(const std::filesystem::path& directory, std::string_view name,
                                          std::size_t cap);

} // namespace zelvor::hostedrecords
