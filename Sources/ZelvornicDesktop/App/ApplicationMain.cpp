/*
 * Starts the program for one user. It first offers its arguments to an instance that already runs
 * and returns 0 if that one confirms them; otherwise it builds the delegate, launches it and runs
 * the event loop. Later starts and termination signals reach the delegate through callbacks set
 * before the loop runs. A failure thrown as a std::exception is printed and ends the run with 1.
 */
#include "ZelvornicDesktop/App/ApplicationMain.hpp"

#include "ZelvornicDesktop/App/SingleInstance.hpp"
#include "ZelvornicDesktop/App/TerminationSignals.hpp"

#include <QApplication>

#include <exception>
#include <memory>
#include <iostream>

namespace zelvor {

int runApplication(int argc, char** argv, ApplicationRun run) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvornic"));
    QApplication::setDesktopFileName(QStringLiteral("zelvornic"));
    // Closing every window leaves the application running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments().mid(1);

    try {
        auto instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
        if (instance->claim(arguments) == SingleInstance::Role::forwarded) return 0;

        AppDelegate delegate(run.options ? run.options() : AppDelegate::Options{});
        instance->onArguments = [&delegate](const QStringList& later) { delegate.handleArguments(later); };
        TerminationSignals termination([&delegate](int) { delegate.requestQuit(QuitOrigin::terminateSignal); });
        delegate.launch();
        if (run.launched) run.launched(delegate);
        if (!arguments.isEmpty()) delegate.handleArguments(arguments);
        const int status = QApplication::exec();
        // A program relaunched into an update takes over the instance from here on.
        instance.reset();
        // Comes after the reset because a relaunched program can claim the instance only once this
        // one has given up its socket and lock.
        delegate.awaitRelaunchedProgram();
        return status;
    } catch (const std::exception& failure) {
        std::cerr << "zelvornic: " << failure.what() << '\n';
        return 1;
    }
}

} // namespace zelvor
