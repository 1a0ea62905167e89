#pragma once
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace zelvor {

// Whether a tray host serves the X screen, and when one arrives: a tray host
// owns the screen's tray manager selection and announces itself to every
// client with a MANAGER message on the root window. At login the panel may
// start after us, and a panel may restart. Watched on an X connection of its
// own, read on the GUI thread; without a usable display it sees no tray and
// no arrival.
class TrayHostWatcher final : public QObject {
    Q_OBJECT

public:
    // Empty: $DISPLAY.
    explicit TrayHostWatcher(const std::string& displayName = {}, QObject* parent = nullptr);
    ~TrayHostWatcher() override;

    // A tray host owns the selection now.
    bool trayPresent() const;

signals:
    // A tray host took the selection.
    void trayAppeared();

private:
    void readEvents();

    std::optional<XcbConnection> connection_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace zelvor
