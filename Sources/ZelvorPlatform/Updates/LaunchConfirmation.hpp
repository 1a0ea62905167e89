#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <sys/types.h>

namespace zelvor {

// How a program started into an update tells the process that started it
// that it has launched (its tray item or main window is up): one byte on a
// pipe whose descriptor it inherits, its number in the environment. Until
// then the update is on trial: the previous program is kept, and a new one
// that exits, crashes or hangs instead is switched back.
struct LaunchConfirmation {
    LaunchConfirmation() = delete;

    static constexpr const char* kEnvironmentName = "ZELVORNIC_LAUNCH_CONFIRMATION_FD";

    // This process was started on trial and has not confirmed yet.
    static bool isPending();
    // Confirms once: writes the byte, closes the descriptor and drops the
    // variable, so that nothing this process starts later inherits either.
    // Does nothing when not pending.
    static void confirmLaunched() noexcept;

    // The starting side: a pipe whose write end the child gets.
    struct Channel {
        UniqueFd readEnd;
        UniqueFd writeEnd;
        // The variable that names the write end to the child.
        std::string environment() const;
    };
    static Channel open();

    enum class Outcome { confirmed, ended, timedOut };
    // Waits on the read end (the write end already closed here) for the
    // byte, the child's end or the deadline, whichever comes first.
    static Outcome await(int readEnd, pid_t child, double timeoutSeconds);
};

} // namespace zelvor
