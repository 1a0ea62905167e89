#pragma once
#include <filesystem>

namespace zelvor {

// The freedesktop Trash through GIO (g_file_trash): the item itself moves,
// a link is never followed, and the Trash records where it came from
// (Trash/info/<name>.trashinfo beside Trash/files/<name>). Blocking file work.
class FreedesktopTrash {
public:
    FreedesktopTrash() = delete;

    static constexpr const char* kErrorDomain = "GIO";

    // Throws PlatformError with GIO's sentence when the item cannot be trashed
    // (missing, no Trash on its file system, no permission).
    static void moveToTrash(const std::filesystem::path& item);
};

} // namespace zelvor
