#pragma once
#include <filesystem>

namespace zelvor {

// Moves a file or a whole folder to the user's Trash. Blocking file work:
// callers run it off the main executor. Throws an error carrying the
// user-facing sentence when the move fails.
class Trash {
public:
    virtual ~Trash() = default;
    virtual void moveToTrash(const std::filesystem::path& item) = 0;
};

} // namespace zelvor
