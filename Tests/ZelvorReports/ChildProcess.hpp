#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvor::testing {

struct ChildResult {
    bool finished = false; // false: killed at the deadline
    int exitStatus = -1;
};

// Runs a program with an argument list (no shell) in a process group of its
// own, with stdout and stderr sent to files, and waits until it exits or the
// deadline passes; then ends whatever is left of that group.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::filesystem::path& stdoutPath, const std::filesystem::path& stderrPath,
                     std::chrono::milliseconds deadline);

} // namespace zelvor::testing
