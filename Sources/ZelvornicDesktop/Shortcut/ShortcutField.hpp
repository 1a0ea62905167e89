#pragma once
#include <QWidget>

#include <optional>
#include <string>

class QKeyEvent;

namespace zelvor {

class GlobalHotKey;

// The field that records the capture shortcut: it shows the current
// shortcut; taking the keyboard focus (a click, Tab, an accessibility
// press) while its window is active starts recording, and the next key
// combination becomes the shortcut through the hot key. Escape cancels, Tab
// and Shift+Tab (without Ctrl, Alt or Super) move the focus on. A
// combination the hot key refuses keeps recording, its error shown by the
// recorder below. Recording ends with a new shortcut, Escape, Tab, the
// current shortcut pressed (kept), losing the focus, the window going
// inactive or the field moving to another window.
//
// While recording it holds the hot key's one recording session, so presses
// of the current (grabbed) shortcut reach the field instead of saving a clip.
class ShortcutField final : public QWidget {
public:
    explicit ShortcutField(GlobalHotKey& hotKey, QWidget* parent = nullptr);
    ~ShortcutField() override;

    bool isRecording() const { return recordingID_.has_value(); }
    void startRecording();
    void stopRecording();
    // Shows the hot key's current shortcut.
    void refresh();
    // What the field reads out: "Press shortcut" while recording, the
    // shortcut's text, or "None".
    QString accessibleValue() const;
    // What it draws: "Press shortcut…", the shortcut, or "Click to record".
    QString displayText() const;
    // Where the text starts: centred, but never nearer than 8 to the left edge.
    int textX() const;

    QSize sizeHint() const override { return {225, 30}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void record(const QKeyEvent& event);
    // Ends recording and lets go of the focus.
    void finish();
    QFont textFont() const;

    GlobalHotKey& hotKey_;
    std::optional<std::string> recordingID_;
};

} // namespace zelvor
