#pragma once
#include "ZelvorPlatform/Async/Published.hpp"

#include <QWidget>

class QAction;
class QLabel;
class QToolButton;

namespace zelvor {

class GlobalHotKey;
class ShortcutField;

// The shortcut control of Settings and the practice guide: the recording
// field, an options menu ("Reset to default", "Remove shortcut") and one
// line below that shows the hot key's last error in red, or the hint. It
// follows the hot key's published shortcut and error; the hot key outlives it.
class ShortcutRecorder final : public QWidget {
public:
    explicit ShortcutRecorder(GlobalHotKey& hotKey, QWidget* parent = nullptr);

    ShortcutField& field() const { return *field_; }
    QToolButton& optionsButton() const { return *options_; }
    QAction& resetAction() const { return *reset_; }
    QAction& removeAction() const { return *remove_; }
    QLabel& captionLabel() const { return *caption_; }

    static constexpr const char* kHint = "Click the shortcut, then press a new combination. Escape cancels.";

private:
    // Options-menu commands end any recording first; their failures show as the error line.
    void reset();
    void remove();
    void endRecording();
    void showError(const std::optional<std::string>& error);

    GlobalHotKey& hotKey_;
    ShortcutField* field_ = nullptr;
    QToolButton* options_ = nullptr;
    QAction* reset_ = nullptr;
    QAction* remove_ = nullptr;
    QLabel* caption_ = nullptr;
    Subscription shortcutSubscription_;
    Subscription errorSubscription_;
};

} // namespace zelvor
