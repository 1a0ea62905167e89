#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvor {

// Starts a program in a session of its own with an argument list, never
// through a shell, with this process's environment. A program that cannot be
// executed (missing, not executable, not a program) fails here, before
// anything relies on it having started.
struct ProgramLauncher {
    ProgramLauncher() = delete;

    // What the child gets besides the usual: one descriptor left open under
    // its own number, and variables ("NAME=value") added to the environment.
    struct Handover {
        int fd = -1;
        std::vector<std::string> environment;
    };

    // The child's process id; a PlatformError in the POSIX domain on failure.
    // The program's path is its first argument.
    static pid_t launch(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    static pid_t launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const Handover& handover);
};

} // namespace zelvor
