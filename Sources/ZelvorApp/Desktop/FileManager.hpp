#pragma once
#include <filesystem>
#include <vector>

namespace zelvor {

// The desktop's file manager: show files selected in their folder, or open a
// folder. Both return at once; the file manager's own failures are not seen.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual void showItems(const std::vector<std::filesystem::path>& files) = 0;
    virtual void openFolder(const std::filesystem::path& folder) = 0;
};

} // namespace zelvor
