/*
 * Works out from the top-level windows whether the application is hidden and calls back when that
 * answer changes. An event filter on the application object notices windows being shown, hidden or
 * changing state and posts a recheck for when control returns to the event loop. The recheck
 * compares the new answer with the last one kept. Events are watched, not consumed.
 */
#include "ZelvornicDesktop/App/ApplicationVisibility.hpp"

#include "ZelvornicDesktop/Platform/QtApplicationWindows.hpp"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace zelvor {

ApplicationVisibility::ApplicationVisibility(Changed changed) : changed_(std::move(changed)) {
    // Sets the starting value without a callback, so the first report is a change from this state.
    hidden_ = applicationHidden();
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

ApplicationVisibility::~ApplicationVisibility() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool ApplicationVisibility::applicationHidden() {
    bool anyOpen = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !QtApplicationWindows::isApplicationWindow(*window)) continue;
        // A minimized window still counts as visible in Qt. Two minimized windows therefore end
        // the loop with anyOpen true, which means hidden.
        anyOpen = true;
        if (!window->isMinimized()) {
            QtApplicationWindows::windowShown();
            return false;
        }
    }
    return anyOpen || QtApplicationWindows::hiddenByApplication();
}

bool ApplicationVisibility::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && !recheckPosted_) {
        // Stays set until recheck() runs, so three windows hiding in a row post one timer, not
        // three.
        recheckPosted_ = true;
        QTimer::singleShot(0, this, [this] { recheck(); });
    }
    return false;
}

void ApplicationVisibility::recheck() {
    recheckPosted_ = false;
    const bool hidden = applicationHidden();
    if (hidden == hidden_) return;
    hidden_ = hidden;
    if (changed_) changed_(hidden);
}

} // namespace zelvor
