/*
 * Chooses a save dialog's starting folder by trying user directories in order, with home as the
 * fallback.
 */
#include "ZelvorApp/Desktop/SavePanel.hpp"

#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include <system_error>

namespace zelvor {

std::filesystem::path saveDialogFolder() {
    for (const char* name : {"DOCUMENTS", "DOWNLOAD"}) {
        const auto folder = userDirectory(name);
        std::error_code error;
        // With the error_code overload, a folder that cannot be checked is skipped instead of
        // throwing.
        if (folder && std::filesystem::is_directory(*folder, error)) return *folder;
    }
    return homeDirectory();
}

} // namespace zelvor
