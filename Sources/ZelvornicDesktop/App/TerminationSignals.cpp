/*
 * Turns SIGTERM and SIGINT into calls from the Qt event loop by way of a pipe. The handler finds
 * the write end in a file-level variable, as it is given no object, and drain() reads the bytes
 * back and passes them to the callback. The pipe and notifier must exist before the handlers are
 * installed, and the destructor undoes this in reverse.
 */
#include "ZelvornicDesktop/App/TerminationSignals.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zelvor {

namespace {

int writeEnd = -1;
constexpr int kSignals[] = {SIGTERM, SIGINT};
struct sigaction previous[std::size(kSignals)];

void forwardSignal(int signal) {
    // write() may change errno, and the signal can interrupt code that is about to read it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> received) : received_(std::move(received)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError("zelvornic.signals", errno, "Zelvornic could not watch for termination signals.");
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    // Restored first, so that a later signal does not write to a closed descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    notifier_.reset();
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    // The read end does not block, so an empty pipe ends the loop. Two signals that arrived
    // together give two calls.
    while (::read(pipe_[0], &byte, 1) == 1)
        if (received_) received_(byte);
}

} // namespace zelvor
