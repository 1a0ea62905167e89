#pragma once
#include "ZelvorApp/Editing/ReportEngineCommand.hpp"
#include "ZelvorApp/Editing/ReportEngineOutput.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Process/RunningProcess.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// One running report engine: its output becomes progress lines, its end an
// Exit, both delivered on the executor that launched it (the main
// executor). A local run's sandbox that could not run the engine is told
// apart from the engine's own failure.
//
// Confined to that executor; the output is read by the process runner's own
// thread, never on it.
class ReportEngineProcess {
public:
    struct Exit {
        std::optional<int> exitCode;
        std::optional<int> signal;
        // The last non-empty line of what was left in the pipe at the exit.
        std::optional<std::string> lastLine;
        // A local run whose sandbox never ran the engine.
        bool sandboxRefused = false;

        bool succeeded() const { return exitCode == 0 && !sandboxRefused; }
    };
    struct Handlers {
        // The progress line of each chunk of output.
        std::function<void(const std::string&)> onProgress;
        // Once, at the end.
        std::function<void(const Exit&)> onExit;
    };

    // Throws ReportEngineError when bwrap cannot be started for a local run,
    // and PlatformError (or std::invalid_argument) when the engine itself
    // cannot be started; nothing runs then.
    static std::unique_ptr<ReportEngineProcess> launch(const ReportEngineCommand& command, Executor& executor,
                                                       Handlers handlers);

    // SIGTERM to the engine's process group, SIGKILL five seconds later.
    void stop() { process_->stop(); }
    pid_t pid() const { return process_->pid(); }

private:
    ReportEngineProcess() = default;

    bool sandboxed_ = false;
    ReportEngineOutput output_;
    Handlers handlers_;
    std::unique_ptr<RunningProcess> process_;
};

} // namespace zelvor
