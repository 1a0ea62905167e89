/*
 * Builds the shortcut control and keeps it in step with the hot key. The menu commands change the
 * hot key after passing through endRecording(), and the two subscriptions made in the constructor
 * bring the result back to the field, the remove command and the caption. The commands never touch
 * the caption themselves, so a refused change shows up through the published error.
 */
#include "ZelvornicDesktop/Shortcut/ShortcutRecorder.hpp"

#include "ZelvornicDesktop/Shortcut/ShortcutField.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor {

ShortcutRecorder::ShortcutRecorder(GlobalHotKey& hotKey, QWidget* parent) : QWidget(parent), hotKey_(hotKey) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    field_ = new ShortcutField(hotKey_, this);
    options_ = new QToolButton(this);
    options_->setAutoRaise(true);
    options_->setIcon(ThemeIcons::tinted(ThemeIcons::kEllipsis, palette().color(QPalette::ButtonText)));
    options_->setAccessibleName(QStringLiteral("Shortcut options"));
    options_->setToolTip(QStringLiteral("Shortcut options"));
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    options_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // setMenu() takes no ownership, so the button is made the menu's parent and deletes it.
    auto* menu = new QMenu(options_);
    reset_ = menu->addAction(QStringLiteral("Reset to default"), this, &ShortcutRecorder::reset);
    remove_ = menu->addAction(QStringLiteral("Remove shortcut"), this, &ShortcutRecorder::remove);
    options_->setMenu(menu);
    row->addWidget(field_, 0, Qt::AlignVCenter);
    row->addWidget(options_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    caption_ = new QLabel(this);
    NativeTheme::styleAsCaption(*caption_);
    column->addWidget(caption_);

    // Subscribed last, because the callbacks dereference remove_, field_ and caption_. The caption
    // has no text until showError() first runs.
    shortcutSubscription_ = hotKey_.shortcut().subscribe([this](const std::optional<CaptureShortcut>& shortcut) {
        remove_->setEnabled(shortcut.has_value());
        field_->refresh();
    });
    errorSubscription_ = hotKey_.lastError().subscribe([this](const auto& error) { showError(error); });
}

void ShortcutRecorder::endRecording() {
    // Taking the focus starts recording in the field, so whichever child holds it lets go first;
    // the window may have no focus widget. stopRecording() then covers a recording that the focus
    // change did not end.
    if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    field_->stopRecording();
}

void ShortcutRecorder::reset() {
    endRecording();
    try {
        hotKey_.setShortcut(CaptureShortcut::defaultShortcut());
    } catch (const ShortcutError&) {
        // Shown below the field through the hot key's error.
    }
}

void ShortcutRecorder::remove() {
    endRecording();
    try {
        // An empty optional means no shortcut; the subscription then disables this command.
        hotKey_.setShortcut(std::nullopt);
    } catch (const ShortcutError&) {
        // Shown below the field through the hot key's error.
    }
}

void ShortcutRecorder::showError(const std::optional<std::string>& error) {
    QPalette palette = caption_->palette();
    if (error) {
        caption_->setText(QString::fromStdString(*error));
        palette.setColor(QPalette::WindowText, QColor(Qt::red));
    } else {
        caption_->setText(QString::fromUtf8(kHint));
        // Derived from the recorder's palette, not the caption's: after an error the caption's
        // text colour is red, and fading that would give a pale red hint.
        palette.setColor(QPalette::WindowText, NativeTheme::secondaryText(this->palette()));
    }
    caption_->setPalette(palette);
}

} // namespace zelvor
