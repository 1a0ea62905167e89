#pragma once
// Starting helper programs from tests: a server that reports on a pipe when it
// is ready (Xvfb -displayfd, dbus-daemon --print-address), or a tool that runs
// to its end.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace zelvor::testing {

// The environment of this process with some variables replaced or removed
// (a value of nullopt removes the variable).
inline std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || change.first == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

// A child process, killed and reaped when the object goes.
class ChildProcess {
public:
    struct Spawn {
        std::vector<std::string> arguments;
        // The child's end of a pipe the child writes its readiness line to.
        int reportFdInChild = -1;
        bool quiet = true;
        std::optional<std::vector<std::string>> environment;
    };

    ChildProcess() = default;
    explicit ChildProcess(const Spawn& spawn) { start(spawn); }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the first line the child writes to its report descriptor.
    std::string readReportLine(int timeoutMilliseconds) {
        std::string text;
        while (reportFd_ >= 0) {
            pollfd entry{reportFd_, POLLIN, 0};
            if (poll(&entry, 1, timeoutMilliseconds) <= 0)
                break;
            char buffer[256];
            const ssize_t count = read(reportFd_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
            if (const auto end = text.find('\n'); end != std::string::npos)
                return text.substr(0, end);
        }
        return {};
    }

    pid_t pid() const { return pid_; }

    void kill() {
        if (reportFd_ >= 0) {
            close(reportFd_);
            reportFd_ = -1;
        }
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        wait();
    }

    // Reaps the child; its exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                pid_ = -1;
                return -1;
            }
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs a program to its end; its exit status, or -1.
    static int run(const std::vector<std::string>& arguments, std::optional<std::vector<std::string>> environment = {}) {
        ChildProcess child;
        child.start({arguments, -1, true, std::move(environment)});
        return child.wait();
    }

private:
    void start(const Spawn& spawn) {
        int pipeFds[2] = {-1, -1};
        if (spawn.reportFdInChild >= 0 && pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (spawn.reportFdInChild >= 0)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], spawn.reportFdInChild);
        if (spawn.quiet) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<std::string> arguments = spawn.arguments;
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = spawn.environment.value_or(environmentWith({}));
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipeFds[1] >= 0)
            close(pipeFds[1]);
        reportFd_ = pipeFds[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + spawn.arguments.front() + ": " + std::strerror(spawned));
        }
    }

    pid_t pid_ = -1;
    int reportFd_ = -1;
};

} // namespace zelvor::testing
