#pragma once
#include "ZelvorPlatform/Async/Task.hpp"

#include <filesystem>
#include <vector>

namespace zelvor {

// The desktop's file manager: show files selected in their folder, or open a
// folder. Both return at once; the task settles once the request was taken,
// and fails when nothing could take it.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual Task<> showItems(const std::vector<std::filesystem::path>& files) = 0;
    virtual Task<> openFolder(const std::filesystem::path& folder) = 0;
};

} // namespace zelvor
