#pragma once
#include <stdexcept>
#include <string>

namespace zelvor {

// Why the report engine did not run; what() is the sentence the user sees.
class ReportEngineError : public std::runtime_error {
public:
    enum class Kind {
        // The build names no workspace, or not an absolute folder.
        noWorkspace,
        // The workspace folder it names is not there.
        workspaceMissing,
        // The note holds a NUL character, which no argument can carry.
        noteHoldsNul,
        // bwrap itself could not be started.
        sandboxMissing,
        // bwrap started but could not run the engine inside the sandbox.
        sandboxRefused,
    };

    static ReportEngineError noWorkspace();
    static ReportEngineError workspaceMissing(const std::string& workspace);
    static ReportEngineError noteHoldsNul();
    static ReportEngineError sandboxMissing(const std::string& reason);
    static ReportEngineError sandboxRefused();

    Kind kind() const noexcept { return kind_; }

private:
    ReportEngineError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace zelvor
