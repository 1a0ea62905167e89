#include "ZelvornicDesktop/Tray/RecorderStatusItem.hpp"

#include "ZelvorApp/Menu/RecorderMenuFeed.hpp"
#include "ZelvorApp/Menu/RecorderMenuModel.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"
#include "ZelvornicDesktop/Tray/TrayHostWatcher.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QPalette>

namespace zelvor {

namespace {

// An action's text treats '&' as a mnemonic mark: model texts are shown as they are.
QString plainMenuText(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Takes the rows out now and deletes them later: the chosen row's own
// handler is often what changed the state and brought us here, and the open
// menu finishes its click on that row afterwards.
void removeRows(QMenu& menu) {
    const QList<QAction*> rows = menu.actions();
    for (QAction* row : rows) {
        menu.removeAction(row);
        if (QMenu* submenu = row->menu()) submenu->deleteLater();
        if (row->parent() == &menu) row->deleteLater();
    }
}

} // namespace

RecorderStatusItem::RecorderStatusItem(AppState& state, MacUpdater& updater, RecorderMenuModel& menuModel,
                                       Actions actions)
    : RecorderStatusItem(state, updater, menuModel, std::move(actions), Options{}) {}

RecorderStatusItem::RecorderStatusItem(AppState& state, MacUpdater& updater, RecorderMenuModel& menuModel,
                                       Actions actions, Options options)
    : state_(state), menuModel_(menuModel), actions_(std::move(actions)),
      inTray_(options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      displays_(std::move(options.displays)), menu_(std::make_unique<QMenu>()) {
    if (!displays_) {
        X11DisplayDirectory* directory = options.displayDirectory;
        if (!directory) {
            ownedDisplays_ = std::make_unique<X11DisplayDirectory>();
            directory = ownedDisplays_.get();
        }
        displays_ = [directory] { return directory->displays(); };
        connect(directory, &X11DisplayDirectory::displaysChanged, this, [this] { redraw(); });
    }
    menu_->setTitle(QString::fromUtf8(kTrayMenuTitle));
    menu_->setToolTipsVisible(true);
    trayMenu_.menu = menu_.get();
    watchClosing(*menu_);

    RecorderMenuEntries::Options model;
    model.quit = [this] {
        if (actions_.quit) actions_.quit();
    };
    model.showPreferences = [this] {
        if (actions_.showPreferences) actions_.showPreferences();
    };
    model.changed = [this] { redraw(); };
    model.dates = options.dates;
    entries_ = std::make_unique<RecorderMenuEntries>(state_, updater, std::move(model));

    tray_.setContextMenu(menu_.get());
    // A left click opens the menu too, as a click on the menu bar item does.
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    qApp->installEventFilter(this);
    feed_ = std::make_unique<RecorderMenuFeed>(state_, menuModel_);
    presentation_ = menuModel_.presentation().subscribe([this](const RecorderMenuPresentation&) { redrawIcon(); });
    redraw();
    if (!inTray_) watchForTray(options);
    if (inTray_) tray_.show();
}

void RecorderStatusItem::watchForTray(const Options& options) {
    TrayHostWatcher* watcher = options.trayWatcher;
    if (!watcher && !options.trayAvailable) {
        ownedTrayWatcher_ = std::make_unique<TrayHostWatcher>();
        watcher = ownedTrayWatcher_.get();
    }
    if (!watcher) return;
    connect(watcher, &TrayHostWatcher::trayAppeared, this, [this] { trayHostArrived(); });
    // A tray host that came while we looked is here already.
    if (watcher->trayPresent()) inTray_ = true;
}

void RecorderStatusItem::trayHostArrived() {
    if (inTray_) return;
    inTray_ = true;
    tray_.show();
    for (const QPointer<QMenuBar>& bar : barsWithTrayMenu_)
        if (bar) bar->removeAction(menu_->menuAction());
    barsWithTrayMenu_.clear();
    if (actions_.trayArrived) actions_.trayArrived();
}

RecorderStatusItem::~RecorderStatusItem() {
    qApp->removeEventFilter(this);
    presentation_.reset();
    feed_.reset();
    // The rules go first: no redraw reaches the menus while they are taken down.
    entries_.reset();
    tray_.setContextMenu(nullptr);
}

void RecorderStatusItem::fillMenuBar(QMenuBar& bar) {
    if (!inTray_) {
        bar.addMenu(menu_.get());
        barsWithTrayMenu_.emplace_back(&bar);
    }
    auto add = [&](const char* title, std::vector<Drawn>& drawn) {
        auto menu = std::make_unique<QMenu>(QString::fromUtf8(title));
        menu->setToolTipsVisible(true);
        bar.addMenu(menu.get());
        watchClosing(*menu);
        drawn.push_back(Drawn{menu.get(), {}});
        barMenus_.push_back(std::move(menu));
    };
    add(kFileMenuTitle, fileMenus_);
    add(kHelpMenuTitle, helpMenus_);
    redraw();
}

QIcon RecorderStatusItem::statusIcon(const RecorderMenuPresentation& presentation, const QPalette& palette) {
    // The tray sits on the desktop's panel: its symbols take the theme's text colour.
    return ThemeIcons::tinted(presentation.iconName(), palette.color(QPalette::Active, QPalette::WindowText));
}

// The icon follows the palette, like every colour of ours.
bool RecorderStatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) redrawIcon();
    return QObject::eventFilter(watched, event);
}

void RecorderStatusItem::redrawIcon() {
    const RecorderMenuPresentation& presentation = menuModel_.presentation().value();
    tray_.setIcon(statusIcon(presentation, QGuiApplication::palette()));
    // X11 trays draw a square icon and no text: the word is in the spoken label.
    tray_.setToolTip(QString::fromStdString(presentation.accessibilityLabel));
}

void RecorderStatusItem::redraw() {
    if (!entries_) return;
    draw(trayMenu_, entries_->menu(displays_()));
    for (Drawn& file : fileMenus_)
        draw(file, fileEntries());
    for (Drawn& help : helpMenus_)
        draw(help, entries_->updateCommands());
}

std::vector<RecorderMenuEntry> RecorderStatusItem::fileEntries() const {
    std::vector<RecorderMenuEntry> entries = entries_->recorderCommands();
    entries.push_back(RecorderMenuEntry::divider());
    entries.push_back(entries_->settingsCommand());
    entries.push_back(RecorderMenuEntry::divider());
    RecorderMenuEntry quit = RecorderMenuEntry::button("Quit Zelvornic", RecorderMenuCommand::quit);
    quit.keyEquivalent = kQuitKey;
    entries.push_back(std::move(quit));
    return entries;
}

void RecorderStatusItem::draw(Drawn& drawn, std::vector<RecorderMenuEntry> entries) {
    if (!drawn.menu) return;
    const bool built = !drawn.menu->actions().isEmpty();
    if (built && drawn.entries == entries) return;
    if (built && sameRows(drawn.entries, entries)) {
        // In place: an open menu and its open submenu stay open under the pointer.
        const QList<QAction*> rows = drawn.menu->actions();
        for (std::size_t i = 0; i < entries.size(); ++i)
            updateRow(*drawn.menu, *rows.at(static_cast<qsizetype>(i)), entries[i]);
    } else {
        // Other rows wait until the menu is closed (watchClosing() draws them then).
        if (drawn.menu->isVisible()) return;
        removeRows(*drawn.menu);
        for (const RecorderMenuEntry& entry : entries)
            addEntry(*drawn.menu, entry);
    }
    drawn.entries = std::move(entries);
}

void RecorderStatusItem::watchClosing(QMenu& menu) {
    // Queued: the menu is hidden by the time the rows are drawn.
    connect(&menu, &QMenu::aboutToHide, this, [this] { redraw(); }, Qt::QueuedConnection);
}

void RecorderStatusItem::updateRow(QMenu& menu, QAction& row, const RecorderMenuEntry& entry) {
    using Kind = RecorderMenuEntry::Kind;
    if (entry.kind == Kind::divider) return;
    row.setText(plainMenuText(entry.title));
    if (entry.kind == Kind::text) return;
    if (entry.kind == Kind::choice) {
        if (QMenu* submenu = row.menu()) {
            const QList<QAction*> options = submenu->actions();
            for (std::size_t i = 0; i < entry.options.size(); ++i) {
                QAction* option = options.at(static_cast<qsizetype>(i));
                option->setText(plainMenuText(entry.options[i].title));
                option->setChecked(entry.options[i].selected);
            }
        }
        return;
    }
    row.setEnabled(entry.enabled);
    row.setToolTip(QString::fromStdString(entry.help));
    setKey(menu, row, entry.keyEquivalent);
}

void RecorderStatusItem::setKey(QMenu& menu, QAction& row, const std::string& keyEquivalent) {
    row.setShortcut(QKeySequence(QString::fromStdString(keyEquivalent)));
    // The tray menu's key works while that menu is open; the File
    // menu's is the window's, so the two never clash in one bar.
    if (!keyEquivalent.empty() && &menu == menu_.get()) row.setShortcutContext(Qt::WidgetShortcut);
}

void RecorderStatusItem::addEntry(QMenu& menu, const RecorderMenuEntry& entry) {
    using Kind = RecorderMenuEntry::Kind;
    switch (entry.kind) {
    case Kind::divider: menu.addSeparator(); return;
    case Kind::text: {
        QAction* line = menu.addAction(plainMenuText(entry.title));
        line->setEnabled(false);
        return;
    }
    case Kind::choice: {
        auto* submenu = new QMenu(plainMenuText(entry.title), &menu);
        auto* group = new QActionGroup(submenu);
        group->setExclusive(true);
        for (const RecorderMenuOption& option : entry.options) {
            QAction* choice = submenu->addAction(plainMenuText(option.title));
            choice->setCheckable(true);
            choice->setChecked(option.selected);
            group->addAction(choice);
            connect(choice, &QAction::triggered, this,
                    [this, command = entry.command, value = option.value] {
                        if (entries_) entries_->perform(command, value);
                    });
        }
        menu.addMenu(submenu);
        return;
    }
    case Kind::command: {
        QAction* button = menu.addAction(plainMenuText(entry.title));
        button->setEnabled(entry.enabled);
        if (!entry.help.empty()) button->setToolTip(QString::fromStdString(entry.help));
        if (!entry.keyEquivalent.empty()) setKey(menu, *button, entry.keyEquivalent);
        connect(button, &QAction::triggered, this, [this, command = entry.command] {
            if (entries_) entries_->perform(command);
        });
        return;
    }
    }
}

} // namespace zelvor
