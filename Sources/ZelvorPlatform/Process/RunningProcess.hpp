#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Process/ProcessCommand.hpp"
#include "ZelvorPlatform/Process/ProcessExit.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace zelvor {

// One child process started from an argument list: in a session and process
// group of its own (so a stop reaches everything it started, and it has no
// controlling terminal), standard input from /dev/null, standard output and
// error on one pipe, no other descriptor of ours inherited, every signal at
// its default disposition and none blocked.
//
// A reader thread of its own waits on the pipe and on the process's pidfd;
// it never blocks the owner. Output chunks and then the exit are posted to the
// owner's executor in the order they happened, and the handlers run there.
// Everything else (stop, reaping, the kill timer) is confined to the owner's
// executor: the child is reaped there, so a signal is never sent to a process
// id that may have been reused.
class RunningProcess {
public:
    struct Handlers {
        // Each chunk of output as it arrives (bytes, not lines).
        std::function<void(std::string_view)> onOutput;
        // Once, after the last chunk.
        std::function<void(const ProcessExit&)> onExit;
        // Not zero: only the output's last line and the line not yet ended are
        // kept, each at most this many bytes, the rest dropped as it is read;
        // while a chunk waits for the owner, later output joins the next one.
        std::size_t outputTailBytes = 0;
        // Called on the reader thread as the report grows, until it names a
        // child of the process (bwrap's init of the sandbox's PID namespace):
        // the exit then waits until that child has ended too, and the stop's
        // SIGKILL stays due until then.
        std::function<std::optional<pid_t>(std::string_view report)> reportedChild = {};
    };

    // How long stop() waits after SIGTERM before it sends SIGKILL, on the owner's clock.
    static constexpr double kStopGraceSeconds = 5.0;
    // What is kept of the output still in the pipe after the exit, and of the report.
    static constexpr std::size_t kRemainingOutputLimit = 1 << 20;
    static constexpr std::size_t kReportLimit = 64 * 1024;

    // Starts the command. Throws PlatformError when it cannot start (the
    // program is missing or not executable, the working directory is
    // missing), std::invalid_argument for a relative executable path or
    // working directory, or an argument or environment entry holding a NUL
    // byte. Must be called on the owner's executor, which must outlive the
    // process object.
    static std::unique_ptr<RunningProcess> launch(const ProcessCommand& command, Executor& owner, Handlers handlers);

    // Kills the process group if the child is still running, reaps the child
    // and ends the reader; no handler runs afterwards.
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const;
    // True once the exit has been delivered.
    bool hasExited() const;
    // Sends SIGTERM to the process group, and SIGKILL kStopGraceSeconds later
    // unless the exit has been delivered by then. Nothing once it has exited;
    // a second call does nothing more.
    void stop();

    // What the reader thread and the owner share; defined in the source.
    struct State;

private:
    explicit RunningProcess(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread reader_;
};

} // namespace zelvor
