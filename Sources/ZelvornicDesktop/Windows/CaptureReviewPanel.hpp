#pragma once
#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;

namespace zelvor {

class WindowDelegate;

// The borderless panel in which a saved clip is trimmed and annotated.
//
// Its keys come before the focused control's (an application event filter
// sees them first): Ctrl+Return or Ctrl+Enter runs submitAndOpen, Ctrl+W and
// Escape ask the delegate whether the panel may close. While an input method
// composes text in one of its fields, Return, Enter and Escape stay with
// that field. Closing by any other way (the window manager's close) asks the
// delegate too; only closeDirectly() closes without asking.
class CaptureReviewPanel final : public QWidget {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 376;

    explicit CaptureReviewPanel(WindowDelegate& delegate);
    ~CaptureReviewPanel() override;

    // Set by the window's opener: submit the review and open its report.
    std::function<void()> submitAndOpen;
    // Set by the window's opener: told when the content's preferred height
    // may have changed (a longer message), to fit the panel to it.
    std::function<void()> contentHeightChanged;

    void setContent(std::unique_ptr<QWidget> content);
    QWidget* content() const { return content_; }
    // The height the content asks for at the panel's width; 0 without content.
    int contentHeight() const;

    // The key as the panel takes it before its controls; true when handled.
    bool performKeyEquivalent(const QKeyEvent& event);
    // The window manager's or Ctrl+W's close: asks the delegate first.
    void performClose();
    // Escape.
    void cancelOperation() { performClose(); }
    // Closes without asking (the application closes the panel itself).
    void closeDirectly();

    // An input method is composing text in one of the panel's fields.
    bool composing() const { return composing_; }

    // The first editable field in depth-first order: an enabled, writable
    // line edit, or a writable text edit; null when there is none.
    static QWidget* editableField(QWidget* root);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isOwnWidget(QObject* object) const;

    WindowDelegate& delegate_;
    QWidget* content_ = nullptr;
    bool composing_ = false;
    bool closingDirectly_ = false;
};

} // namespace zelvor
