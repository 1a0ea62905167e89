#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// A modal "save as" question.
struct SaveRequest {
    std::string title;
    std::string proposedName;
    // The one file type allowed, as a MIME type ("video/mp4"); empty allows any.
    std::string contentType;
    bool canCreateFolders = true;

    friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
};

// The folder a save dialog opens in: the user's documents folder, else their
// downloads folder (as the desktop's user-dirs name them), else home; only
// one that exists as a folder counts. Never the program's current directory.
std::filesystem::path saveDialogFolder();

// Asks where to save; no value when the user cancelled.
class SavePanel {
public:
    virtual ~SavePanel() = default;
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) = 0;
};

} // namespace zelvor
