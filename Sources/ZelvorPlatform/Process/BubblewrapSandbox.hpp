#pragma once
#include "ZelvorPlatform/Process/ProcessCommand.hpp"
#include "ZelvorPlatform/Process/ProcessExit.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelvor {

// Runs a command under bubblewrap with no network: a network namespace of its
// own (which also cuts off abstract Unix sockets such as X11's and the
// session bus's), no Unix socket of its own making (a seccomp filter refuses
// socket(AF_UNIX); socketpair stays), and the session's socket places hidden:
// $XDG_RUNTIME_DIR (the session bus, the keyring, the ssh and gpg agents,
// Wayland and PulseAudio live there), /tmp/.X11-unix, the ssh agent's socket
// and a session bus socket named by path. The rest of the file system is as
// the user has it. The command runs in a PID namespace of its own under
// bwrap's init, so it sees and signals nothing outside, and everything in it
// dies with bwrap.
//
// bwrap reports on a status pipe whether it ran the command; a run that
// bwrap could not set up is told apart from the command's own failure, and
// nothing ever falls back to running the command outside the sandbox.
class BubblewrapSandbox {
public:
    static constexpr const char* kDefaultPath = "/usr/bin/bwrap";

    explicit BubblewrapSandbox(std::filesystem::path bwrap = kDefaultPath) : bwrap_(std::move(bwrap)) {}

    const std::filesystem::path& program() const { return bwrap_; }

    // The command that runs `inner` inside the sandbox: bwrap with the
    // sandbox's options, then inner's executable and its arguments unchanged,
    // with inner's environment and working directory.
    ProcessCommand wrap(const ProcessCommand& inner) const;

    // The places the sandbox hides for a command with this environment:
    // directories get an empty tmpfs, sockets /dev/null. Only what exists now.
    struct Hidden {
        std::vector<std::filesystem::path> directories;
        std::vector<std::filesystem::path> files;
        friend bool operator==(const Hidden&, const Hidden&) = default;
    };
    static Hidden hiddenPlaces(const ProcessEnvironment& environment);

    // Whether the command inside ran to an exit of its own: bwrap reported
    // its exit status. False when bwrap could not make the sandbox or start
    // the command in it, and when bwrap itself was killed.
    static bool commandRan(const ProcessExit& exit);
    // The sandbox's init as the report names it (its pid outside), once it has.
    static std::optional<pid_t> sandboxInit(std::string_view report);

private:
    std::filesystem::path bwrap_;
};

} // namespace zelvor
