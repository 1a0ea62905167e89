/*
 * Both ends of the launch handshake over a pipe. The starting process opens the pipe, names its
 * write end in the child's environment and waits; the child finds the descriptor through that
 * variable, writes one byte and closes it. The waiting side watches the child as well as the pipe,
 * so an early exit is noticed before the deadline.
 */
#include "ZelvorPlatform/Updates/LaunchConfirmation.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zelvor {

namespace {

constexpr char kLaunched = '1';

// The whole text must be a number of at least 3, which keeps the standard streams out, and the
// descriptor must be a pipe. On text such as "7x", or on a number too large for int, the result is
// nothing.
std::optional<int> inheritedDescriptor() {
    const char* text = std::getenv(LaunchConfirmation::kEnvironmentName);
    if (!text) return std::nullopt;
    int fd = -1;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, fd).ptr != end || fd < 3) return std::nullopt;
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return std::nullopt;
    return fd;
}

double now() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace

bool LaunchConfirmation::isPending() { return inheritedDescriptor().has_value(); }

void LaunchConfirmation::confirmLaunched() noexcept {
    // Looked up before the variable is dropped, since the lookup reads it.
    const std::optional<int> fd = inheritedDescriptor();
    ::unsetenv(kEnvironmentName);
    if (!fd) return;
    const char byte = kLaunched;
    while (::write(*fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(*fd);
}

std::string LaunchConfirmation::Channel::environment() const {
    return std::string(kEnvironmentName) + "=" + std::to_string(writeEnd.get());
}

LaunchConfirmation::Channel LaunchConfirmation::open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw posixError(errno, "pipe2");
    return Channel{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

LaunchConfirmation::Outcome LaunchConfirmation::await(int readEnd, pid_t child, double timeoutSeconds) {
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!process) throw posixError(errno, "pidfd_open");
    const double deadline = now() + timeoutSeconds;
    bool pipeOpen = true;
    for (;;) {
        const double left = deadline - now();
        if (left <= 0) return Outcome::timedOut;
        // The child's descendants may hold the pipe open after it ended: watch the child itself too.
        pollfd watched[2] = {{process.get(), POLLIN, 0}, {pipeOpen ? readEnd : -1, POLLIN, 0}};
        // Rounded up, so that 0.0004 seconds left waits 1 ms instead of spinning with a timeout of
        // 0.
        const int ready = ::poll(watched, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) throw posixError(errno, "poll");
        if (ready <= 0) continue;
        // The pipe comes before the process, so a child that confirmed and ended within the same
        // wait counts as confirmed.
        if (watched[1].revents != 0) {
            char byte = 0;
            const ssize_t got = ::read(readEnd, &byte, 1);
            if (got == 1 && byte == kLaunched) return Outcome::confirmed;
            // At end of file the pipe would wake every poll at once; it is dropped, and only the
            // child's end or the deadline remains.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) pipeOpen = false;
        }
        if (watched[0].revents != 0) return Outcome::ended;
    }
}

} // namespace zelvor
