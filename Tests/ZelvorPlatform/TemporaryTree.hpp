#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zelvor::test {

// A directory of its own for one test, removed afterwards; stands in for
// sysfs trees the machine running the tests does not have.
class TemporaryTree {
public:
    TemporaryTree() : root_(std::filesystem::temp_directory_path() / ("zelvor-tree-" + uniqueToken())) {
        std::filesystem::create_directories(root_);
    }
    ~TemporaryTree() { removeTree(root_); }
    TemporaryTree(const TemporaryTree&) = delete;
    TemporaryTree& operator=(const TemporaryTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes a file below the root, creating its folders.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path directory(const std::filesystem::path& relative) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path);
        return path;
    }

    void link(const std::filesystem::path& relative, const std::filesystem::path& target) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }

private:
    std::filesystem::path root_;
};

} // namespace zelvor::test
