#pragma once
// Capture directories and small file helpers for the tests of the hosted
// records, the upload video preparation and the telemetry recorder.

#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace zelvor::testing {

namespace fs = std::filesystem;

// The folder a test stages its capture in.
using CaptureDirectory = TemporaryDirectory;

inline mode_t permissionsOf(const fs::path& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed");
    return st.st_mode & 07777;
}

} // namespace zelvor::testing
