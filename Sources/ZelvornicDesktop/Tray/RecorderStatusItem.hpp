#pragma once
#include "ZelvorApp/Menu/RecorderMenuEntries.hpp"
#include "ZelvorApp/Menu/RecorderMenuPresentation.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenuBar;

namespace zelvor {

class AppState;
class MacUpdater;
class RecorderMenuFeed;
class RecorderMenuModel;
class X11DisplayDirectory;

// The tray item: a QSystemTrayIcon showing the menu bar status model's
// symbol from our icon set (tinted for the palette, redrawn when it changes)
// with the spoken label, feedback word included, as its tooltip, and the
// tray menu. The main window's menu bar gets the command groups: "File"
// (the recorder commands, "Settings…" and "Quit Zelvornic", as Linux
// applications keep them) and "Help" (the update commands); without a tray
// the whole tray menu comes first in the bar, as "Zelvornic".
//
// Every menu is drawn from RecorderMenuEntries, which holds the rules, and
// drawn again after every change it reports; a redraw that would show the
// same rows leaves the menu alone. Replaced actions are deleted later, as a
// row's handler often causes the redraw. Texts are shown verbatim ('&' is
// not a mnemonic mark).
//
// Main thread only; the state, the updater and the menu model outlive it.
class RecorderStatusItem : public QObject {
public:
    struct Actions {
        std::function<void()> quit;            // the application's terminate request (passes the quit decision)
        std::function<void()> showPreferences; // the delegate's showPreferences() ("Settings…" command group)
    };

    // Seams of the tests; the defaults are the desktop's.
    struct Options {
        // Empty: QSystemTrayIcon::isSystemTrayAvailable() at creation.
        std::optional<bool> trayAvailable;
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
    // the whole tray menu as its first menu.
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
    std::vector<RecorderMenuEntry> fileEntries() const;
    // Replaces the menu's rows when they differ from the drawn ones.
    void draw(Drawn& drawn, std::vector<RecorderMenuEntry> entries);
    void addEntry(QMenu& menu, const RecorderMenuEntry& entry);

    AppState& state_;
    RecorderMenuModel& menuModel_;
    Actions actions_;
    bool inTray_ = false;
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
