/*
 * Hosts one content widget in a top-level window of fixed size and closes it from the keyboard.
 */
#include "ZelvornicDesktop/Settings/SettingsWindow.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace zelvor {

SettingsWindow::SettingsWindow(std::unique_ptr<QWidget> content)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setFixedSize(kSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the released widget a child of the window, which then deletes it; null
    // content leaves the window empty.
    if (content) layout->addWidget(content.release());
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped because the comparisons below are exact: Ctrl+Shift+W does not
    // close the window.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool escape = event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
    const bool closeKey = event->key() == Qt::Key_W && modifiers == Qt::ControlModifier;
    if (escape || closeKey) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zelvor
