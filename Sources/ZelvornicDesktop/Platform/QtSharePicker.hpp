#pragma once
#include "ZelvorApp/Desktop/FileManager.hpp"
#include "ZelvorApp/Desktop/SharePicker.hpp"

#include <QString>

namespace zelvor {

// The share choice as a menu beside the active window (the shown main window
// when none is active), near its lower right
// corner: copy the file (to paste it in a file manager, a mail or a chat),
// show it in Files, or open it with its default application.
class QtSharePicker final : public SharePicker {
public:
    explicit QtSharePicker(FileManager& fileManager) : fileManager_(fileManager) {}

    bool share(const std::filesystem::path& file) override;

    static constexpr const char* kMenuName = "shareMenu";
    static inline const QString kCopy = QStringLiteral("Copy");
    static inline const QString kShowInFiles = QStringLiteral("Show in Files");
    static inline const QString kOpen = QStringLiteral("Open with Default Application");

private:
    FileManager& fileManager_;
};

} // namespace zelvor
