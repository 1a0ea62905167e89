#include "ZelvorApp/Editing/ReportEngineProcess.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

namespace zelvor {

std::unique_ptr<ReportEngineProcess> ReportEngineProcess::launch(const ReportEngineCommand& command,
                                                                 Executor& executor, Handlers handlers) {
    std::unique_ptr<ReportEngineProcess> engine(new ReportEngineProcess());
    engine->sandboxed_ = command.sandboxed;
    engine->handlers_ = std::move(handlers);
    ReportEngineProcess* self = engine.get(); // the handlers die with the process object they belong to
    RunningProcess::Handlers events{
        [self](std::string_view chunk) {
            const std::string progress = self->output_.progressOf(chunk);
            if (self->handlers_.onProgress) self->handlers_.onProgress(progress);
        },
        [self](const ProcessExit& exit) {
            Exit result{exit.exitCode, exit.signal, self->output_.finalLineOf(exit.remainingOutput),
                        self->sandboxed_ && !BubblewrapSandbox::commandRan(exit)};
            auto onExit = std::move(self->handlers_.onExit); // it may destroy this object
            if (onExit) onExit(result);
        },
    };
    // Only the last line is ever shown: an engine that floods its output costs us no more than that.
    events.outputTailBytes = ReportEngineOutput::kProgressBytes;
    if (command.sandboxed) events.reportedChild = &BubblewrapSandbox::sandboxInit;
    try {
        engine->process_ = RunningProcess::launch(command.process, executor, std::move(events));
    } catch (const PlatformError& error) {
        if (command.sandboxed) throw ReportEngineError::sandboxMissing(error.what());
        throw;
    }
    return engine;
}

} // namespace zelvor
