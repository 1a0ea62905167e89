// The program: one instance per user, the application delegate, the event loop.
#include "ZelvornicDesktop/App/AppDelegate.hpp"
#include "ZelvornicDesktop/App/SingleInstance.hpp"
#include "ZelvornicDesktop/App/TerminationSignals.hpp"

#include <QApplication>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvornic"));
    QApplication::setDesktopFileName(QStringLiteral("zelvornic"));
    // Closing every window leaves the application running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments().mid(1);

    try {
        zelvor::SingleInstance instance(zelvor::SingleInstance::defaultSocketPath());
        if (instance.claim(arguments) == zelvor::SingleInstance::Role::forwarded) return 0;

        // The views are wired in here as they exist; until then the windows are empty.
        zelvor::AppDelegate::Options options;
        zelvor::AppDelegate delegate(std::move(options));
        instance.onArguments = [&delegate](const QStringList& later) { delegate.handleArguments(later); };
        zelvor::TerminationSignals termination(
            [&delegate](int) { delegate.requestQuit(zelvor::QuitOrigin::terminateSignal); });
        delegate.launch();
        if (!arguments.isEmpty()) delegate.handleArguments(arguments);
        return QApplication::exec();
    } catch (const std::exception& failure) {
        std::cerr << "zelvornic: " << failure.what() << '\n';
        return 1;
    }
}
