#pragma once
// A report engine workspace of a test's own, with engine scripts written for
// the test: the local engine's "Python" and the cloud engine's JavaScript
// runtime are /usr/bin/env, which runs the script it is given (a shell
// script here) with the environment and arguments exactly as they came, so
// scripts/local_report.py and cloud/report.mjs really run (the local one
// under the real bwrap) and see what the interpreter would have seen.

#include "Support/ProcessTestSupport.hpp"
#include "ZelvorApp/Editing/ReportEngineCommand.hpp"

#include <filesystem>
#include <ostream>
#include <string>

namespace zelvor {

// Parameterised tests over the modes print the mode's raw value.
inline void PrintTo(ProcessingMode mode, std::ostream* out) { *out << rawValue(mode); }

} // namespace zelvor

namespace zelvor::testing {

class EngineWorkspace {
public:
    EngineWorkspace() {
        for (const auto& interpreter : {root() / ".venv/bin/python", runtime()}) {
            std::filesystem::create_directories(interpreter.parent_path());
            std::filesystem::create_symlink("/usr/bin/env", interpreter);
        }
    }

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path runtime() const { return root() / "runtime/node"; }

    // The same engine body for both modes.
    void engine(const std::string& body) {
        writeScript(root() / "scripts/local_report.py", body);
        writeScript(root() / "cloud/report.mjs", body);
    }

    ReportEngineSetup setup(ProcessEnvironment environment = ProcessEnvironment({"PATH=/usr/bin:/bin"})) const {
        ReportEngineSetup setup;
        setup.workspace = root().string();
        setup.nodePath = runtime();
        setup.environment = std::move(environment);
        return setup;
    }

    // Reads the engine's arguments into $capture, $intent and $output.
    static constexpr const char* kArguments =
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in\n"
        "    --capture) capture=$2; shift ;;\n"
        "    --intent=*) intent=${1#--intent=} ;;\n"
        "    --output) output=$2; shift ;;\n"
        "  esac\n"
        "  shift\n"
        "done\n";

    // An engine that says what it does and writes a report of the note.
    static std::string writingEngine() {
        return std::string(kArguments) + "echo 'Reading the clip'\n"
                                         "printf '# Report\\n\\n%s\\n' \"$intent\" > \"$output\"\n"
                                         "echo 'Report written'\n";
    }
    // An engine that fails, saying why on standard error.
    static std::string failingEngine() { return "echo 'Loading the model'\necho 'Model not found' >&2\nexit 2\n"; }
    // An engine that writes its report only when it reaches the port on the loopback.
    static std::string networkEngine(int port) {
        return std::string(kArguments) + "if /bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
               "' 2>/dev/null; then printf '# Online\\n' > \"$output\"; echo reached; "
               "else echo 'No network'; exit 3; fi\n";
    }
    // An engine that outlives SIGTERM, saying so each time.
    static std::string stubbornEngine() {
        return "trap 'echo terminate-ignored' TERM\necho ready\nwhile :; do sleep 1; done\n";
    }

private:
    TemporaryDirectory folder_;
};

} // namespace zelvor::testing
