#pragma once
#include "ZelvorApp/Menu/RecorderMenuEntries.hpp"
#include "ZelvorApp/Menu/RecorderMenuPresentation.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor {

class AppState;
class MacUpdater;
class RecorderMenuFeed;
class RecorderMenuModel;
class TrayHostWatcher;
class X11DisplayDirectory;

// The tray item: a QSystemTrayIcon showing the menu bar status model's
// symbol from our icon set (tinted for the palette, redrawn when it changes)
// with the spoken label, feedback word included, as its tooltip, and the
// tray menu. The main window's menu bar gets the command groups: "File"
// (the recorder commands, "Settings…" and "Quit Zelvornic", as Linux
// applications keep them) and "Help" (the update commands); without a tray
// the whole tray menu comes first in the bar, as "Zelvornic", until a tray
// host arrives and the icon goes into it.
//
// Every menu is drawn from RecorderMenuEntries, which holds the rules, and
// drawn again after every change it reports: when the rows are the same ones
// their texts and states change in place, so an open menu (and its open
// submenu) stays open while the status line counts; a menu is built anew
// only when its rows change, and never while it is open. Replaced actions
// are deleted later, as a row's handler often causes the redraw. Texts are
// shown verbatim ('&' is not a mnemonic mark).
//
// Main thread only; the state, the updater and the menu model outlive it.
class RecorderStatusItem : public QObject {
public:
    struct Actions {
        std::function<void()> quit;            // the application's terminate request (passes the quit decision)
        std::function<void()> showPreferences; // the delegate's showPreferences() ("Settings…" command group)
        std::function<void()> trayArrived;     // a tray host came after the item was made: the icon is in it now
    };

    // Seams of the tests; the defaults are the desktop's.
    struct Options {
        // Empty: QSystemTrayIcon::isSystemTrayAvailable() at creation.
        std::optional<bool> trayAvailable;
        // Tells of a tray host that arrives while there is none; null: a
        // watcher of the item's own on $DISPLAY, unless trayAvailable is set.
        TrayHostWatcher* trayWatcher = nullptr;
        // Where the attached screens are read, and who tells of their
        // changes; null: a directory of the item's own on $DISPLAY.
        X11DisplayDirectory* displayDirectory = nullptr;
        // Set: the screens are read from it instead (no directory is made).
        std::function<DisplayList()> displays;
        // Empty: the user's locale and time zone.
        std::optional<ClipDateFormat> dates;
    };

    RecorderStatusItem(AppState& state, MacUpdater& updater, RecorderMenuModel& menuModel, Actions actions);
    RecorderStatusItem(AppState& state, MacUpdater& updater, RecorderMenuModel& menuModel, Actions actions,
                       Options options);
    ~RecorderStatusItem() override;

    bool isInTray() const { return inTray_; }
    QMenu& menu() { return *menu_; }
    // The main window's menu bar: the command groups; without a tray also
    // the whole tray menu as its first menu, until a tray host arrives.
    void fillMenuBar(QMenuBar& bar);

    QSystemTrayIcon& trayIcon() { return tray_; }
    const RecorderMenuEntries& entries() const { return *entries_; }

    // The tray icon of a presentation, drawn for a palette.
    static QIcon statusIcon(const RecorderMenuPresentation& presentation, const QPalette& palette);

    static constexpr const char* kTrayMenuTitle = "Zelvornic";
    static constexpr const char* kFileMenuTitle = "&File";
    static constexpr const char* kHelpMenuTitle = "&Help";
    static constexpr const char* kQuitKey = "Ctrl+Q";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Drawn {
        QPointer<QMenu> menu;
        std::vector<RecorderMenuEntry> entries;
    };

    void redraw();
    void redrawIcon();
    void watchForTray(const Options& options);
    // The icon goes into the tray that arrived; the menu bars lose the tray menu.
    void trayHostArrived();
    std::vector<RecorderMenuEntry> fileEntries() const;
    // Brings the menu to the entries: the same rows take their new texts and
    // states in place; other rows replace them, once the menu is closed.
    void draw(Drawn& drawn, std::vector<RecorderMenuEntry> entries);
    void watchClosing(QMenu& menu);
    void updateRow(QMenu& menu, QAction& row, const RecorderMenuEntry& entry);
    void setKey(QMenu& menu, QAction& row, const std::string& keyEquivalent);
    void addEntry(QMenu& menu, const RecorderMenuEntry& entry);

    AppState& state_;
    RecorderMenuModel& menuModel_;
    Actions actions_;
    bool inTray_ = false;
    std::unique_ptr<TrayHostWatcher> ownedTrayWatcher_;
    // The menu bars that hold the tray menu, while there is no tray.
    std::vector<QPointer<QMenuBar>> barsWithTrayMenu_;
    std::unique_ptr<X11DisplayDirectory> ownedDisplays_;
    std::function<DisplayList()> displays_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> menu_;
    Drawn trayMenu_;
    // The menu bars' menus, owned here so that none outlives the item.
    std::vector<std::unique_ptr<QMenu>> barMenus_;
    std::vector<Drawn> fileMenus_;
    std::vector<Drawn> helpMenus_;
    std::unique_ptr<RecorderMenuEntries> entries_;
    // Keeps the menu model following the state; another feed of the same
    // model (the delegate's) only repeats the same values.
    std::unique_ptr<RecorderMenuFeed> feed_;
    Subscription presentation_;
};

} // namespace zelvor
