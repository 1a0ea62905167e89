/*
 * Starts a program with posix_spawn and turns its end, or the passing of the deadline, into a
 * ChildResult. After the spawn the order matters: poll watches the process without reaping it, the
 * whole group is killed, and waitpid then collects the leader's status. A start that fails throws
 * and leaves no process to clean up.
 */
#include "ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvor::testing {

namespace {

// The result points into the strings of `texts`, so that vector must outlive it and stay
// unchanged. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::filesystem::path& stdoutPath, const std::filesystem::path& stderrPath,
                     std::chrono::milliseconds deadline) {
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = environment;
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is what lets kill(-pid) below reach
    // its helpers.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                                    envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    // Wait on a process descriptor, so the deadline needs no polling loop.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ChildResult result;
    if (pidFd >= 0) {
        pollfd waiting{pidFd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(deadline.count()));
        } while (ready < 0 && errno == EINTR);
        // A poll result of 0 means the deadline passed first, so `finished` stays false.
        result.finished = ready > 0;
        ::close(pidFd);
    }
    // Helpers the program left behind belong to its group and end with it.
    // The leader is not reaped yet, so the group's id cannot have been reused.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // SIGKILL does not alter the status of a leader that had already exited. One ended by a signal
    // keeps exitStatus at -1, even with `finished` true.
    if (result.finished && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

} // namespace zelvor::testing
