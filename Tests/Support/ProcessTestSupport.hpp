#pragma once
// Helpers for the suites that run real child processes through
// RunningProcess: small executable scripts, a recorder of what a process
// says on the owner's executor, waiting for a process that is not ours to
// end, and whether bubblewrap can make namespaces on this machine.

#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Process/RunningProcess.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TestFiles.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace zelvor::testing {

// A file under /proc/<pid>, empty when the process is gone: one that ends
// between the open and the read fails the read (ESRCH), which a stream
// iterator would throw.
inline std::string readProcessFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

// Writes an executable script (mode 0755) with the given first line and body.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body,
                                         const std::string& interpreter = "/bin/sh") {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, "#!" + interpreter + "\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// What one process said and how it ended, as its handlers saw it on the owner.
struct ProcessRecord {
    std::string output;
    std::optional<ProcessExit> exit;
    bool handlersRanOnOwner = true;

    std::string everything() const { return output + (exit ? exit->remainingOutput : std::string()); }
};

inline RunningProcess::Handlers recordingHandlers(ProcessRecord& record, const Executor& owner) {
    return {
        [&record, &owner](std::string_view chunk) {
            record.handlersRanOnOwner = record.handlersRanOnOwner && owner.isCurrent();
            record.output.append(chunk);
        },
        [&record, &owner](const ProcessExit& exit) {
            record.handlersRanOnOwner = record.handlersRanOnOwner && owner.isCurrent();
            record.exit = exit;
        },
    };
}

// Waits (in real time, bounded) until a process that is not our child has
// ended; true when it has.
inline bool waitUntilGone(pid_t pid, int timeoutMilliseconds = 20000) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true; // gone already
    pollfd entry{fd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, timeoutMilliseconds) > 0;
    ::close(fd);
    return ended;
}

// A listening socket of the test's own, closed with the object.
class ListeningSocket {
public:
    static ListeningSocket tcpOnLoopback() {
        ListeningSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener.fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&address), &length);
        listener.port_ = ntohs(address.sin_port);
        return listener;
    }
    static ListeningSocket unixAt(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        ListeningSocket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ::bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener.fd_, 4);
        return listener;
    }
    ListeningSocket(ListeningSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    ~ListeningSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    explicit ListeningSocket(int fd) : fd_(fd) {}
    int fd_;
    int port_ = 0;
};

// Why bubblewrap cannot run here, when bwrap itself says it cannot make
// namespaces; empty when it can (or fails for any other reason, which the
// tests then show).
inline std::string bubblewrapNamespaceRefusal(const std::filesystem::path& bwrap = "/usr/bin/bwrap") {
    TemporaryDirectory folder;
    const auto errors = folder / "bwrap-errors";
    const int status = ChildProcess::run(
        {"/bin/sh", "-c", "exec \"$0\" --unshare-net --dev-bind / / -- /bin/true 2>\"$1\"", bwrap.string(), errors.string()});
    if (status == 0) return {};
    const std::string text = readFile(errors);
    return text.find("namespace") != std::string::npos ? text : std::string();
}

} // namespace zelvor::testing
