#pragma once
#include "ZelvorApp/Desktop/Clipboard.hpp"

#include <filesystem>

namespace zelvor {

// The desktop clipboard through QClipboard.
class QtClipboard final : public Clipboard {
public:
    void copyText(const std::string& text) override;
    // A file as file managers paste it (a URI list, GNOME's copied-files
    // form) with its path as the plain text.
    static void copyFile(const std::filesystem::path& file);
};

} // namespace zelvor
