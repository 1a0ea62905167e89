#pragma once
#include "ZelvorPlatform/Process/ProcessEnvironment.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zelvor {

// What to run: a program by its absolute path (never looked up on PATH, never
// through a shell), its arguments as they are, and exactly this environment,
// in this working directory.
struct ProcessCommand {
    std::filesystem::path executable;
    // The arguments after the program's name; argv[0] is the executable's path.
    std::vector<std::string> arguments;
    ProcessEnvironment environment;
    std::filesystem::path workingDirectory;
    // Gives the program a pipe on descriptor kReportDescriptor for a status
    // report (bwrap's --json-status-fd); what it writes comes back with the exit.
    bool reportPipe = false;
    // Not empty: the program finds these bytes on descriptor kDataDescriptor
    // (bwrap's --seccomp filter).
    std::string descriptorData = {};

    static constexpr int kReportDescriptor = 3;
    static constexpr int kDataDescriptor = 4;

    friend bool operator==(const ProcessCommand&, const ProcessCommand&) = default;
};

} // namespace zelvor
