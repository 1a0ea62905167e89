#include "ZelvorApp/Captures/SavedCapture.hpp"

namespace zelvor {

std::string SavedCapture::id() const {
    // A directory given with a trailing separator still names its last component.
    const std::filesystem::path trimmed = directory.has_filename() ? directory : directory.parent_path();
    return trimmed.filename().string();
}

} // namespace zelvor
