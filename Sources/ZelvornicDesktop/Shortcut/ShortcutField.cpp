/*
 * Draws a field that records a capture shortcut from the keyboard. Focus or a click opens a
 * recording session at the hot key; while it is open, event() diverts key presses to record(),
 * which turns the key's position and modifiers into a shortcut and offers it to the hot key.
 * Acceptance closes the session and gives up the focus, a refusal leaves it open. Loss of focus, a
 * deactivated window, a new parent or destruction closes it as well. recordingID_ holds the id of
 * the open session and is empty otherwise.
 */
#include "ZelvornicDesktop/Shortcut/ShortcutField.hpp"

#include "ZelvornicDesktop/Shortcut/KeyNames.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

namespace zelvor {

namespace {

// A key code no key has: a combination of an unknown key gets the key
// validation message from the hot key, as any other refused key does.
constexpr std::uint32_t kNoKeyCode = 0xffff;

// Pressed alone, these only begin a combination, so record() waits for the key that follows.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// Ctrl is Command, Alt is Option, Super is Control; other flags are dropped.
std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint32_t carbon = 0;
    if (modifiers & Qt::ControlModifier) carbon |= CaptureShortcut::kCommand;
    if (modifiers & Qt::AltModifier) carbon |= CaptureShortcut::kOption;
    if (modifiers & Qt::ShiftModifier) carbon |= CaptureShortcut::kShift;
    if (modifiers & Qt::MetaModifier) carbon |= CaptureShortcut::kControl;
    return carbon;
}

// The same modifiers as X bits, which fromKey() takes: Ctrl+Shift gives kControl and kShift here,
// but kCommand and kShift in carbonModifiers().
std::uint16_t xModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint16_t x = 0;
    if (modifiers & Qt::ControlModifier) x |= hot_key_modifier::kControl;
    if (modifiers & Qt::AltModifier) x |= hot_key_modifier::kAlt;
    if (modifiers & Qt::ShiftModifier) x |= hot_key_modifier::kShift;
    if (modifiers & Qt::MetaModifier) x |= hot_key_modifier::kSuper;
    return x;
}

// The shortcut a key event stands for, by the position of its key.
CaptureShortcut shortcutOf(const GlobalHotKey& hotKey, const QKeyEvent& event) {
    if (const auto name = hotKey.keyName(event.nativeScanCode(), &xkbKeyNameOfKeycode))
        if (const auto shortcut = CaptureShortcut::fromKey(*name, xModifiers(event.modifiers()))) return *shortcut;
    // Reached when the key has no name or fromKey() has no shortcut for it.
    return CaptureShortcut{kNoKeyCode, carbonModifiers(event.modifiers())};
}

} // namespace

ShortcutField::ShortcutField(GlobalHotKey& hotKey, QWidget* parent) : QWidget(parent), hotKey_(hotKey) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Capture shortcut"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    refresh();
}

// Ends an open session, so the hot key does not keep one for a field that is gone.
ShortcutField::~ShortcutField() { stopRecording(); }

void ShortcutField::startRecording() {
    // A click can ask twice, first through focusInEvent() and then from mousePressEvent(); the
    // second request ends here.
    if (isRecording() || !window() || !isActiveWindow()) return;
    const std::string id = Uuid::random().lowercaseString();
    // The callback is held by the hot key and may outlast the field; the guarded pointer turns
    // null when the field is deleted.
    QPointer<ShortcutField> self(this);
    hotKey_.setRecordingSession(GlobalHotKey::RecordingSession{id, [self](const CaptureShortcut& current) {
        if (!self || !self->isActiveWindow() || !self->hasFocus()) return;
        try {
            self->hotKey_.setShortcut(current);
        } catch (const ShortcutError&) {
            self->refresh();
            return;
        }
        self->finish();
    }});
    // An error from an earlier attempt should not stand beside a new recording.
    hotKey_.clearLastError();
    recordingID_ = id;
    refresh();
}

void ShortcutField::stopRecording() {
    // Makes repeated calls harmless: finish() stops the recording, and clearFocus() then leads
    // through focusOutEvent() back to here.
    if (!recordingID_) return;
    hotKey_.endRecording(*recordingID_);
    recordingID_.reset();
    refresh();
}

void ShortcutField::finish() {
    stopRecording();
    clearFocus();
}

void ShortcutField::refresh() {
    setAccessibleDescription(accessibleValue());
    update();
}

QString ShortcutField::accessibleValue() const {
    if (isRecording()) return QStringLiteral("Press shortcut");
    const auto& shortcut = hotKey_.shortcut().value();
    return shortcut ? QString::fromStdString(hotKey_.displayName(*shortcut)) : QStringLiteral("None");
}

QString ShortcutField::displayText() const {
    if (isRecording()) return QStringLiteral("Press shortcut…");
    const auto& shortcut = hotKey_.shortcut().value();
    return shortcut ? QString::fromStdString(hotKey_.displayName(*shortcut)) : QStringLiteral("Click to record");
}

QFont ShortcutField::textFont() const {
    QFont text = font();
    text.setPixelSize(13);
    return text;
}

// Centres the text but keeps at least 8 pixels on the left. In a field 160 wide, a text of 100
// starts at 30; one of 150 would start at 5 and is moved to 8.
int ShortcutField::textX() const {
    const int textWidth = QFontMetrics(textFont()).horizontalAdvance(displayText());
    return std::max((width() - textWidth) / 2, 8);
}

bool ShortcutField::event(QEvent* event) {
    if (isRecording()) {
        // Every combination is recorded: none triggers a shortcut or moves the focus by itself.
        if (event->type() == QEvent::ShortcutOverride) {
            // An accepted override makes Qt deliver the combination as an ordinary key press,
            // which the next branch records.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            record(static_cast<const QKeyEvent&>(*event));
            return true;
        }
    }
    if (event->type() == QEvent::ParentChange) stopRecording();
    return QWidget::event(event);
}

void ShortcutField::record(const QKeyEvent& event) {
    // A key held down repeats its press; only the first one counts.
    if (event.isAutoRepeat() || isModifierKey(event.key())) return;
    // Tested without regard to modifiers, so no combination with Escape can be recorded.
    if (event.key() == Qt::Key_Escape) {
        finish();
        return;
    }
    // Shift alone does not make a chord: Tab and Shift+Tab move the focus, while Ctrl+Tab is
    // recorded.
    const bool chord = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) && !chord) {
        // Shift+Tab may arrive as Backtab or as Tab with Shift held; both go backward.
        const bool backward = event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier);
        stopRecording();
        focusNextPrevChild(!backward);
        return;
    }
    try {
        hotKey_.setShortcut(shortcutOf(hotKey_, event));
    } catch (const ShortcutError&) {
        refresh(); // recording goes on; the recorder shows the error
        return;
    }
    finish();
}

void ShortcutField::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Covers a field that already had the focus, for which setFocus() brings no focus event.
    if (hasFocus()) startRecording();
    event->accept();
}

void ShortcutField::focusInEvent(QFocusEvent* event) {
    startRecording();
    QWidget::focusInEvent(event);
}

void ShortcutField::focusOutEvent(QFocusEvent* event) {
    stopRecording();
    QWidget::focusOutEvent(event);
}

void ShortcutField::changeEvent(QEvent* event) {
    // The event also comes when the window becomes active, hence the second test.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) stopRecording();
    QWidget::changeEvent(event);
}

void ShortcutField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the outer half of the 2 pixel recording outline.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    painter.fillPath(shape, palette().color(QPalette::Base));
    if (isRecording())
        painter.setPen(QPen(NativeTheme::controlAccent(palette()), 2));
    else
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
    painter.setFont(textFont());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics(textFont());
    const int y = (height() - metrics.height()) / 2;
    // drawText() takes the baseline, so the ascent is added to the top of the centred line: a top
    // of 6 and an ascent of 13 give 19.
    painter.drawText(QPoint(textX(), y + metrics.ascent()), displayText());
}

} // namespace zelvor
