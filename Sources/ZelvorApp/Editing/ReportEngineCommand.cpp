/*
 * Builds the command for one report run, as a value that nothing here starts. The make method
 * first checks the workspace and the note, so a bad setup ends in a ReportEngineError before any
 * command exists. It then prepares the environment and the arguments both engines share, and lays
 * out either the sandboxed Python command or the JavaScript one.
 */
#include "ZelvorApp/Editing/ReportEngineCommand.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <ctime>
#include <system_error>

namespace zelvor {

namespace fs = std::filesystem;

fs::path ReportEngineCommand::usableWorkspace(std::string_view configured) {
    // Never the current directory: whatever folder the program was started
    // from would have its code run.
    const fs::path workspace(configured);
    // A NUL would end the path early in a system call, so the folder reached would not be the one
    // configured.
    if (configured.empty() || hasNulByte(configured) || !workspace.is_absolute()) throw ReportEngineError::noWorkspace();
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a folder that cannot be
    // examined counts as missing too.
    if (!fs::is_directory(workspace, error)) throw ReportEngineError::workspaceMissing(workspace.string());
    return workspace;
}

std::string ReportEngineCommand::enginePath(const std::optional<std::string>& previous) {
    std::string path = kPathPrefix;
    if (!previous) return path;
    std::size_t start = 0;
    while (start <= previous->size()) {
        // For "/a::/b" the pieces are "/a", an empty one that is skipped, and "/b", which adds
        // ":/a:/b" to the prefix. The last piece has no colon after it, so min ends it at the size
        // and start then steps past the size to stop the loop.
        const std::size_t end = std::min(previous->find(':', start), previous->size());
        if (end > start) path += ":" + previous->substr(start, end - start);
        start = end + 1;
    }
    return path;
}

std::string ReportEngineCommand::outputFileName(ProcessingMode mode, std::chrono::system_clock::time_point now,
                                                const Uuid& generation) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    // The stamp counts whole seconds only, so the piece of the run id keeps apart two runs of one
    // mode started in the same second.
    return "report-" + std::string(rawValue(mode)) + "-" + stamp + "-" + generation.string().substr(0, 8) + ".md";
}

ReportEngineCommand ReportEngineCommand::make(const ReportEngineSetup& setup, const ReportEngineRequest& request) {
    const fs::path workspace = usableWorkspace(setup.workspace);
    if (hasNulByte(request.note)) throw ReportEngineError::noteHoldsNul();

    ProcessEnvironment environment = setup.environment.value_or(ProcessEnvironment::current());
    environment.set("PATH", enginePath(environment.value("PATH")));
    environment.set("PYTHONUNBUFFERED", "1");
    // The note is joined to its option, so a note that begins with dashes stays this option's
    // value and cannot stand as an option of its own.
    const std::vector<std::string> engineArguments{"--capture", request.captureInput.string(), "--intent=" + request.note,
                                                   "--output", request.output.string()};

    ReportEngineCommand command;
    command.process.environment = std::move(environment);
    command.process.workingDirectory = workspace;
    if (request.mode == ProcessingMode::local) {
        command.process.executable = workspace / ".venv/bin/python";
        command.process.arguments = {(workspace / "scripts/local_report.py").string()};
        command.process.arguments.insert(command.process.arguments.end(), engineArguments.begin(),
                                         engineArguments.end());
        // Wrapping comes last because it takes the finished command: the executable, arguments,
        // folder and environment must all be set by now.
        command.process = BubblewrapSandbox(setup.bubblewrap).wrap(command.process);
        command.sandboxed = true;
        return command;
    }
    command.process.executable = setup.nodePath;
    command.process.arguments = {(workspace / "cloud/report.mjs").string()};
    command.process.arguments.insert(command.process.arguments.end(), engineArguments.begin(), engineArguments.end());
    command.process.arguments.insert(command.process.arguments.end(), {"--input", "video"});
    return command;
}

} // namespace zelvor
