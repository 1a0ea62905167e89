#pragma once
#include <QWidget>

#include <memory>

namespace zelvor {

// The Settings window: 470 × 660, not resizable, closable. Escape and Ctrl+W
// close it, as they close the other windows, unless a control took the key
// (the shortcut field while it records one). Closing only hides it; the
// application keeps it for the next time.
class SettingsWindow final : public QWidget {
public:
    static constexpr QSize kSize{470, 660};

    explicit SettingsWindow(std::unique_ptr<QWidget> content);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace zelvor
