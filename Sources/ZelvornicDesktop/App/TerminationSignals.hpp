#pragma once
#include <functional>
#include <memory>

class QSocketNotifier;

namespace zelvor {

// SIGTERM and SIGINT as calls on the Qt event loop: the handler only writes
// the signal's number into a pipe (all a handler may safely do); a socket
// notifier on the pipe's other end calls `received` on the main thread.
// One instance per process; the signals' earlier handlers come back when it goes.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void(int signal)> received);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void drain();

    std::function<void(int)> received_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace zelvor
