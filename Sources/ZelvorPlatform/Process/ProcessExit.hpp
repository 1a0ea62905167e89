#pragma once
#include <optional>
#include <string>

namespace zelvor {

// How a child process ended, with what it still had to say.
struct ProcessExit {
    // The exit status when it exited; none when a signal ended it.
    std::optional<int> exitCode;
    // The signal that ended it; none when it exited.
    std::optional<int> signal;
    // Output (standard output and error) read after the process had exited.
    std::string remainingOutput;
    // What it wrote to its report descriptor, when it had one.
    std::string report;

    bool succeeded() const { return exitCode == 0; }
};

} // namespace zelvor
