// The program as the whole-program tests run it: the application's own
// delegate and views, with what a test gives it in a setup file named by
// ZELVORNIC_TEST_SETUP (JSON): the report engine's workspace, the hosted
// service's origin with the trust of its test authority and an approved
// sign-in in memory, and where the save dialog saves. It answers the save
// dialog and the share menu itself and writes what its windows show to a
// snapshot file the test reads (titles, places, texts of the widgets, the
// rows of open menus).

#include "ZelvornicDesktop/App/ApplicationMain.hpp"
#include "ZelvornicDesktop/App/ApplicationViews.hpp"
#include "ZelvornicDesktop/App/QtDesktopServices.hpp"
#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"
#include "ZelvorHosted/Requests/HostedCredential.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cxxabi.h>
#include <typeinfo>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace zelvor {
namespace {

using namespace std::chrono_literals;

// One setup object, read once in main, steers everything here. runApplication gets two callbacks:
// the first creates the desktop services, hooks the save dialog and hands over the AppState
// factory from stateOf; the second receives the delegate and starts a repeating timer. Each tick
// first answers an open share menu, then turns the visible windows into JSON and replaces the
// snapshot file. A key left out of the setup switches its part off, so with an empty object no
// dialog or menu is answered and no snapshot is written.
Json readSetup() {
    const char* path = std::getenv("ZELVORNIC_TEST_SETUP");
    // An unset and an empty variable both mean an empty setup, so the lookups below fall back to
    // their defaults. A file that cannot be opened takes the other path and hands decodeJson an
    // empty text.
    if (!path || !*path) return Json::object();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return decodeJson(text.str());
}

// A missing key gives an empty string, which the timer in main takes as switched off.
std::string stringOf(const Json& setup, const char* key) { return setup.value(key, std::string()); }

// An approved sign-in that lives as long as the program, never in a keyring.
class MemoryCredentials final : public HostedCredentialStore {
public:
    // Starting with nullopt means signed out until save() is called.
    explicit MemoryCredentials(std::optional<HostedCredential> stored) : stored_(std::move(stored)) {}
    std::optional<HostedCredential> load() override { return stored_; }
    void save(const HostedCredential& credential) override { stored_ = credential; }
    void remove() override { stored_.reset(); }

private:
    std::optional<HostedCredential> stored_;
};

// The factory is called after this function has returned, so it keeps its own copy of the setup.
// An absent key leaves that dependency at its default.
AppDelegate::MakeState stateOf(const Json& setup) {
    return [setup](MainExecutor& main, const DesktopServices& desktop) {
        AppState::Dependencies dependencies{main, desktop};
        if (setup.contains("workspaceRoot")) dependencies.bundle.workspaceRoot = stringOf(setup, "workspaceRoot");
        if (setup.contains("nodePath")) dependencies.bundle.nodePath = stringOf(setup, "nodePath");
        // Without this key no client factory is set, so signedIn, the certificate, the resolve
        // list and the blob hosts have no effect.
        if (setup.contains("serviceURL")) {
            dependencies.bundle.serviceURL = stringOf(setup, "serviceURL");
            // The executor is held by reference and must outlive this factory; the setup is copied
            // once more because the enclosing lambda may be gone by the time a client is made.
            dependencies.makeHostedClient = [&main, setup](const HostedServiceConfiguration& configuration) {
                HostedServiceClient::Options options;
                std::optional<HostedCredential> stored;
                if (setup.value("signedIn", false))
                    stored = HostedCredential{"device-token-1", std::chrono::system_clock::now() + 24h, true};
                // Each client gets a fresh store filled from the setup, so a credential saved or
                // removed through one client is not seen by the next.
                options.credentials = std::make_unique<MemoryCredentials>(stored);
                options.trust.certificateAuthorityPem = stringOf(setup, "certificateAuthorityPem");
                options.trust.resolve = setup.value("resolve", std::vector<std::string>());
                options.uploadHosts = HostedUploadHosts{stringOf(setup, "blobAPIHost"), stringOf(setup, "blobHostSuffix")};
                return std::make_unique<HostedServiceClient>(main.ref(), configuration, std::move(options));
            };
        }
        return std::make_unique<AppState>(std::move(dependencies));
    };
}

// --- what the windows show ---

Json rectOf(const QWidget& widget) {
    // Screen coordinates spare the tests from adding up parents: a child at (10, 20) in a window
    // whose contents start at (100, 50) is listed at 110, 70, followed by its own width and
    // height.
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return Json::array({origin.x(), origin.y(), widget.width(), widget.height()});
}

// The widget's own type, also for those without a meta-object of their own.
std::string typeOf(const QWidget& widget) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(widget).name(), nullptr, nullptr, &status);
    // If demangling fails the raw name is used. The string is copied before the free below, since
    // __cxa_demangle returns a malloc'd buffer that the caller owns.
    std::string type = status == 0 && name ? name : typeid(widget).name();
    std::free(name);
    return type;
}

// No value means a widget of another kind, while an empty label gives an empty string; snapshot()
// relies on the difference when it decides what to list. The casts accept subclasses too, so check
// boxes count as buttons.
std::optional<std::string> textOf(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text().toStdString();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(&widget)) return edit->toPlainText().toStdString();
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) return line->text().toStdString();
    return std::nullopt;
}

// The review the state holds, which decides what a reopen shows.
std::string reviewOf(const AppState& state) {
    const auto review = state.review().captureReview.value();
    if (!review) return "none";
    return review->submitting().value() ? "submitting" : "open";
}

// A menu's rows: actions are no widgets, so they are listed with their places.
Json actionsOf(const QMenu& menu) {
    // Separators and hidden actions are listed as well, so a row's index counts them.
    Json actions = Json::array();
    for (QAction* action : menu.actions()) {
        const QRect place = menu.actionGeometry(action);
        // actionGeometry is relative to the menu, so only its corner is mapped to the screen; the
        // size stays as it is.
        const QPoint origin = menu.mapToGlobal(place.topLeft());
        actions.push_back(Json{{"text", action->text().toStdString()},
                               {"separator", action->isSeparator()},
                               {"submenu", action->menu() != nullptr},
                               {"enabled", action->isEnabled()},
                               {"checked", action->isChecked()},
                               {"rect", Json::array({origin.x(), origin.y(), place.width(), place.height()})}});
    }
    return actions;
}

Json snapshot(const AppState& state) {
    Json windows = Json::array();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A hidden window drops out of the snapshot, which is how a test sees that it has closed.
        if (!window->isVisible()) continue;
        Json widgets = Json::array();
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(window)) continue;
            const auto text = textOf(*child);
            const std::string type = typeOf(*child);
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test: zelvor::NoteEditor passes, QLabel does not.
            const bool ours = type.rfind("zelvor::", 0) == 0;
            // Plain containers are dropped. One reason is enough to stay: a text, even an empty
            // one, an object name, a type of our own, or the keyboard focus.
            if (!text && child->objectName().isEmpty() && !ours && !child->hasFocus()) continue;
            widgets.push_back(Json{{"name", child->objectName().toStdString()},
                                   {"class", ours ? type : std::string(child->metaObject()->className())},
                                   {"text", text.value_or("")},
                                   {"accessibleName", child->accessibleName().toStdString()},
                                   {"enabled", child->isEnabled()},
                                   {"focused", child->hasFocus()},
                                   {"rect", rectOf(*child)}});
        }
        windows.push_back(Json{{"title", window->windowTitle().toStdString()},
                               {"name", window->objectName().toStdString()},
                               {"class", window->metaObject()->className()},
                               {"active", window->isActiveWindow()},
                               {"windowId", static_cast<unsigned long long>(window->winId())},
                               {"rect", rectOf(*window)},
                               {"toolTip", window->toolTip().toStdString()},
                               {"widgets", std::move(widgets)}});
        // back() is the window just added; windows that are not menus have no "actions" key.
        if (const auto* menu = qobject_cast<const QMenu*>(window)) windows.back()["actions"] = actionsOf(*menu);
    }
    return Json{{"windows", std::move(windows)},
                {"review", reviewOf(state)},
                {"bufferedSeconds", state.recorder().bufferedSeconds().value()}};
}

void writeSnapshot(const std::filesystem::path& path, const AppState& state) {
    // The partial file lies beside the target, so the rename stays on one file system and replaces
    // it in one step: a reader gets the old snapshot or the new one, not half of one.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        // The inner scope closes and flushes the stream before the rename; without it an
        // incomplete file could take the target's place.
        std::ofstream file(partial, std::ios::trunc);
        file << snapshot(state).dump();
    }
    std::filesystem::rename(partial, path);
}

// The share menu answered with the setup's choice; what was shared goes to the log.
void answerShareMenu(const std::string& choice) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(window);
        // The object name keeps other open menus, such as the tray's, untouched.
        if (!menu || !menu->isVisible() || menu->objectName() != QtSharePicker::kMenuName) continue;
        for (QAction* action : menu->actions()) {
            // The text must match exactly. If no row does, the menu stays open and the next tick
            // looks again.
            if (action->text().toStdString() != choice) continue;
            action->trigger();
            // trigger() does not close the menu as a click would. Once closed it fails the
            // visibility test above, so later ticks do not answer it twice.
            menu->close();
            // Read after the trigger, so that what the action's slots copied is already there.
            if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
                for (const QUrl& url : data->urls())
                    std::cerr << "test-program: shared " << url.toLocalFile().toStdString() << std::endl;
        }
    }
}

} // namespace
} // namespace zelvor

int main(int argc, char** argv) {
    using namespace zelvor;
    const Json setup = readSetup();
    // Declared outside the callbacks because the first one fills it and the options use its
    // services, so it has to last until runApplication returns.
    std::unique_ptr<QtDesktopServices> desktop;
    return runApplication(
        argc, argv,
        ApplicationRun{[&] {
                           desktop = std::make_unique<QtDesktopServices>();
                           if (setup.contains("saveInto")) {
                               const std::filesystem::path folder = stringOf(setup, "saveInto");
                               desktop->savePanel().useQtDialog = true;
                               // The folder is captured by value, since the hook runs after this
                               // block has ended.
                               desktop->savePanel().onShown = [folder](QFileDialog& dialog) {
                                   const QString name = dialog.selectedFiles().value(0);
                                   // Only the folder changes, the suggested name stays:
                                   // /home/a/report.md with saveInto /tmp/out becomes
                                   // /tmp/out/report.md.
                                   const std::filesystem::path chosen =
                                       folder / std::filesystem::path(name.toStdString()).filename();
                                   std::cerr << "test-program: saving to " << chosen.string() << std::endl;
                                   dialog.selectFile(QString::fromStdString(chosen.string()));
                                   // accept() is protected in QFileDialog but public in QDialog;
                                   // being virtual, the call through the base still runs the file
                                   // dialog's own version.
                                   static_cast<QDialog&>(dialog).accept();
                               };
                           }
                           AppDelegate::Options options;
                           options.desktop.emplace(desktop->services());
                           options.makeState = stateOf(setup);
                           options.contents = applicationViews();
                           return options;
                       },
                       [&](AppDelegate& delegate) {
                           const std::filesystem::path snapshotFile = stringOf(setup, "snapshot");
                           const std::string shareChoice = stringOf(setup, "shareChoice");
                           // The application object owns the timer and deletes it, so the captured
                           // delegate must live as long as the timer can fire.
                           auto* timer = new QTimer(QCoreApplication::instance());
                           QObject::connect(timer, &QTimer::timeout, [snapshotFile, shareChoice, &delegate] {
                               // Answering comes before the snapshot, so a menu closed in this
                               // tick is already missing from the file written in it.
                               if (!shareChoice.empty()) answerShareMenu(shareChoice);
                               if (!snapshotFile.empty()) writeSnapshot(snapshotFile, delegate.state());
                           });
                           // The file can lag the windows by a tick, and a state shorter than 100
                           // ms may not appear in it at all.
                           timer->start(100);
                       }});
}
