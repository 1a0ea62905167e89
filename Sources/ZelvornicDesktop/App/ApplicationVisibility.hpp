#pragma once
#include <QObject>

#include <functional>

namespace zelvor {

// Tells whether the application is hidden: it hid its windows and has shown
// none since, or it has windows open and every one of them is minimized, as a
// hidden application's windows are off the screen while still open. Closing
// the last window is not hiding. Watches the application's windows and
// reports each change once the events of one turn have settled.
class ApplicationVisibility final : public QObject {
public:
    using Changed = std::function<void(bool hidden)>;

    explicit ApplicationVisibility(Changed changed);
    ~ApplicationVisibility() override;

    // Whether the application's windows are now hidden, as reported next.
    static bool applicationHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recheck();

    Changed changed_;
    bool hidden_ = false;
    bool recheckPosted_ = false;
};

} // namespace zelvor
