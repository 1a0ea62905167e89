/*
 * Sets up a save dialog from the request, runs it modally and returns the chosen path, or nothing
 * when it is cancelled.
 */
#include "ZelvornicDesktop/Platform/QtSavePanel.hpp"

#include <QFileDialog>
#include <QMimeDatabase>
#include <QTimer>

namespace zelvor {

std::optional<std::filesystem::path> QtSavePanel::chooseSaveLocation(const SaveRequest& request) {
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QFileDialog::Options options;
    // ReadOnly takes away the dialog's means of creating folders.
    if (!request.canCreateFolders) options |= QFileDialog::ReadOnly;
    if (useQtDialog) options |= QFileDialog::DontUseNativeDialog;
    dialog.setOptions(options);
    dialog.setDirectory(QString::fromStdString(saveDialogFolder().string()));
    if (!request.contentType.empty()) {
        dialog.setMimeTypeFilters({QString::fromStdString(request.contentType)});
        const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(request.contentType));
        // The suffix is added to a name typed without one: for video/mp4, "clip" becomes
        // "clip.mp4". A type unknown to the MIME database sets no suffix, though its filter is
        // still applied.
        if (type.isValid()) dialog.setDefaultSuffix(type.preferredSuffix());
    }
    dialog.selectFile(QString::fromStdString(request.proposedName));
    // The timer fires inside exec's event loop, so the callback can drive the running dialog.
    if (onShown) QTimer::singleShot(0, &dialog, [this, &dialog] { onShown(dialog); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace zelvor
