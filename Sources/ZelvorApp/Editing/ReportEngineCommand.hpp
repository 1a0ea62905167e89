#pragma once
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Process/BubblewrapSandbox.hpp"
#include "ZelvorPlatform/Process/ProcessCommand.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Where the report engine lives on this machine: bundle values, and the
// sandbox and environment the engine is started with.
struct ReportEngineSetup {
    // The workspace as the build names it; the engine is available only
    // when it is an absolute path to a folder that exists.
    std::string workspace;
    // The JavaScript runtime of the cloud engine.
    std::filesystem::path nodePath = "/usr/bin/node";
    std::filesystem::path bubblewrap = BubblewrapSandbox::kDefaultPath;
    // The application's environment; none: this process's, read when a run starts.
    std::optional<ProcessEnvironment> environment;
};

// What one run is asked to do.
struct ReportEngineRequest {
    ProcessingMode mode = ProcessingMode::cloud;
    // The report-input folder, or the capture directory itself.
    std::filesystem::path captureInput;
    // The user's note, passed in one argument.
    std::string note;
    // The report file the engine writes.
    std::filesystem::path output;
};

// The command line of one report engine run.
//
// Local: the workspace's Python (.venv/bin/python) runs
// scripts/local_report.py under bubblewrap with no network; cloud: the
// JavaScript runtime runs cloud/report.mjs. Both run in the workspace with
// the application's environment, PATH led by the usual program folders and
// PYTHONUNBUFFERED=1 so progress comes line by line.
struct ReportEngineCommand {
    ProcessCommand process;
    // True when the process is bwrap with the engine inside.
    bool sandboxed = false;

    static constexpr const char* kPathPrefix = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

    // Throws ReportEngineError when there is no usable workspace or the note
    // cannot be passed; nothing is started.
    static ReportEngineCommand make(const ReportEngineSetup& setup, const ReportEngineRequest& request);

    // The workspace folder, when the configured text names one that can be used.
    static std::filesystem::path usableWorkspace(std::string_view configured);

    // kPathPrefix followed by the previous PATH's entries, never an empty
    // entry (which would put the current directory on the path).
    static std::string enginePath(const std::optional<std::string>& previous);

    // "report-<mode>-<UTC time with - for :>-<first 8 of the run id>.md"; only
    // the two modes' raw values ever reach it.
    static std::string outputFileName(ProcessingMode mode, std::chrono::system_clock::time_point now,
                                      const Uuid& generation);
};

} // namespace zelvor
