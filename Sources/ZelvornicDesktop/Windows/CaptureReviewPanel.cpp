/*
 * Routes keys and close requests of the frameless panel. The application-wide filter sees key
 * presses bound for the panel's child widgets and offers them to performKeyEquivalent(); keys the
 * children ignore arrive in keyPressEvent(), where Escape is handled. Close requests meet in
 * closeEvent(), which asks the delegate unless closingDirectly_ says that the question is settled.
 * composing_, kept current by the filter, holds back Return and Escape during text composition.
 */
#include "ZelvornicDesktop/Windows/CaptureReviewPanel.hpp"

#include "ZelvornicDesktop/Windows/WindowDelegate.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

namespace zelvor {

namespace {

constexpr Qt::KeyboardModifiers kCommandKeys =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isReturn(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

CaptureReviewPanel::CaptureReviewPanel(WindowDelegate& delegate)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), delegate_(delegate) {
    setWindowTitle(QStringLiteral("New report"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Installed on the application because a filter on the panel alone would not see events sent
    // to its children.
    qApp->installEventFilter(this);
}

CaptureReviewPanel::~CaptureReviewPanel() { qApp->removeEventFilter(this); }

// Takes ownership: adding the widget to the layout makes the panel its parent. Deleting the old
// content also takes it out of the layout, and null leaves the panel empty.
void CaptureReviewPanel::setContent(std::unique_ptr<QWidget> content) {
    if (content_) delete content_;
    content_ = content.release();
    if (content_) layout()->addWidget(content_);
}

int CaptureReviewPanel::contentHeight() const {
    if (!content_) return 0;
    // Laid out at the panel's width first: the content's preferred height depends on it.
    if (layout()) layout()->activate();
    return content_->sizeHint().height();
}

bool CaptureReviewPanel::event(QEvent* event) {
    // The base class handles the request first, so the callback runs after the panel's own layout
    // has reacted.
    const bool handled = QWidget::event(event);
    // A child's layout asks again after its content's preferred size changed.
    if (event->type() == QEvent::LayoutRequest && contentHeightChanged) contentHeightChanged();
    return handled;
}

bool CaptureReviewPanel::performKeyEquivalent(const QKeyEvent& event) {
    const int key = event.key();
    if ((isReturn(key) || key == Qt::Key_Escape) && composing_) return false;
    // Masking drops the keypad modifier, so Ctrl with the numeric pad's Enter counts as
    // Ctrl+Enter.
    const Qt::KeyboardModifiers held = event.modifiers() & kCommandKeys;
    if (isReturn(key) && held == Qt::ControlModifier && submitAndOpen) {
        submitAndOpen();
        return true;
    }
    if (key == Qt::Key_W && event.modifiers() == Qt::ControlModifier) {
        performClose();
        return true;
    }
    return false;
}

// Asks here, then closes through closeDirectly() so that closeEvent() does not ask a second time.
void CaptureReviewPanel::performClose() {
    if (!delegate_.windowShouldClose(*this)) return;
    closeDirectly();
}

// The flag only skips the question; closeEvent() still calls windowWillClose().
void CaptureReviewPanel::closeDirectly() {
    closingDirectly_ = true;
    close();
    closingDirectly_ = false;
}

QWidget* CaptureReviewPanel::editableField(QWidget* root) {
    if (!root) return nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(root); line && !line->isReadOnly() && line->isEnabled()) return line;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(root); plain && !plain->isReadOnly()) return plain;
    if (auto* rich = qobject_cast<QTextEdit*>(root); rich && !rich->isReadOnly()) return rich;
    for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (QWidget* found = editableField(child)) return found;
    return nullptr;
}

bool CaptureReviewPanel::isOwnWidget(QObject* object) const {
    // The filter also sees events for objects that are not widgets, such as QWindow; the cast
    // turns these away.
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

bool CaptureReviewPanel::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::InputMethod && type != QEvent::KeyPress) return false;
    if (!isOwnWidget(watched)) return false;
    if (type == QEvent::InputMethod) {
        // Preedit text is the uncommitted part of the input; once it is committed or cancelled it
        // is empty and composing ends. The event still goes on to the field.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    // A key reaches the panel itself only after its controls passed it on (keyPressEvent).
    if (watched == this) return false;
    return performKeyEquivalent(*static_cast<QKeyEvent*>(event));
}

void CaptureReviewPanel::keyPressEvent(QKeyEvent* event) {
    if (performKeyEquivalent(*event)) return;
    // Handled here and not in performKeyEquivalent(), so a focused control can use Escape for
    // itself first.
    if (event->key() == Qt::Key_Escape && !composing_ && (event->modifiers() & kCommandKeys) == Qt::NoModifier) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureReviewPanel::closeEvent(QCloseEvent* event) {
    if (!closingDirectly_ && !delegate_.windowShouldClose(*this)) {
        event->ignore();
        return;
    }
    delegate_.windowWillClose(*this);
    event->accept();
}

void CaptureReviewPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) delegate_.windowDidMiniaturize(*this);
}

void CaptureReviewPanel::mousePressEvent(QMouseEvent* event) {
    // Moved by dragging its background: presses the controls leave unhandled reach here.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

} // namespace zelvor
