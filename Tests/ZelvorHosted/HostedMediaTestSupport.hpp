#pragma once
// Capture directories and small file helpers for the tests of the hosted
// records, the upload video preparation and the telemetry recorder.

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

// A fresh directory under the system's temporary directory, removed with everything in it.
class CaptureDirectory {
public:
    CaptureDirectory() {
        std::string pattern = (fs::temp_directory_path() / "zelvor-hosted-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~CaptureDirectory() { removeTree(path_); }
    CaptureDirectory(const CaptureDirectory&) = delete;
    CaptureDirectory& operator=(const CaptureDirectory&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline mode_t permissionsOf(const fs::path& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed");
    return st.st_mode & 07777;
}

} // namespace zelvor::testing
