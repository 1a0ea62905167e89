#pragma once
#include "ZelvorApp/Desktop/FileManager.hpp"
#include "ZelvorApp/Desktop/SharePicker.hpp"

#include <QPoint>
#include <QString>

class QWidget;

namespace zelvor {

// The share choice as a menu under the share button of the active window
// (the shown main window when none is active): the visible widget marked
// with kAnchorProperty, else the window's middle. It offers to copy the file
// (to paste it in a file manager, a mail or a chat),
// show it in Files, or open it with its default application.
class QtSharePicker final : public SharePicker {
public:
    explicit QtSharePicker(FileManager& fileManager) : fileManager_(fileManager) {}

    bool share(const std::filesystem::path& file) override;

    static constexpr const char* kMenuName = "shareMenu";
    // The dynamic property that marks the button the menu opens under.
    static constexpr const char* kAnchorProperty = "shareAnchor";
    static inline const QString kCopy = QStringLiteral("Copy");
    static inline const QString kShowInFiles = QStringLiteral("Show in Files");
    static inline const QString kOpen = QStringLiteral("Open with Default Application");

private:
    static QPoint anchorPoint(const QWidget& window);

    FileManager& fileManager_;
};

} // namespace zelvor
