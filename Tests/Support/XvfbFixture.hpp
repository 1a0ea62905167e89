#pragma once
// A private X server for one test, accepting connections when the constructor
// returns, killed by the destructor; a test may kill it and start a new one
// on the same display number.
//
// The display number is claimed by this fixture (an flock held for its whole
// life, from a range far above where other servers start) instead of being
// picked by Xvfb -displayfd: a -displayfd server takes any number whose server
// has died, lock file or not, so a test that kills its server would otherwise
// find a parallel test's server answering on the dead one's display.

#include "Support/ChildProcess.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace zelvor::testing {

class XvfbFixture {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        int depth = 24;
        // Added after the standard arguments, e.g. {"-extension", "MIT-SHM"}.
        std::vector<std::string> extraArguments;
        int startTimeoutMilliseconds = 20000;
    };

    XvfbFixture() : XvfbFixture(Options{}) {}

    explicit XvfbFixture(const Options& options) : options_(options) {
        for (int number = kFirstDisplay; number < kFirstDisplay + kDisplayCount; ++number) {
            if (!claim(number))
                continue;
            if (spawn(number)) {
                displayName_ = displayNameOf(number);
                break;
            }
            releaseClaim();
        }
        if (displayName_.empty())
            throw std::runtime_error("Xvfb did not start on any free display number");
        if (!waitUntilAccepting(options.startTimeoutMilliseconds)) {
            kill();
            releaseClaim();
            throw std::runtime_error("Xvfb does not accept connections on " + displayName_);
        }
    }

    XvfbFixture(const XvfbFixture&) = delete;
    XvfbFixture& operator=(const XvfbFixture&) = delete;

    // ":N", for xcb_connect or DISPLAY.
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return server_ ? server_->pid() : -1; }

    ~XvfbFixture() {
        kill();
        releaseClaim();
    }

    // Ends the server now, for a test of a server that goes away; idempotent.
    // The display number stays claimed until the fixture ends, so no other
    // test's server can answer on it.
    void kill() {
        if (!server_) return;
        server_.reset();
        // A killed server leaves its lock file and socket behind.
        const std::string number = displayName_.substr(1);
        ::unlink(("/tmp/.X" + number + "-lock").c_str());
        ::unlink(("/tmp/.X11-unix/X" + number).c_str());
    }

    // Starts a new server on the same display number after kill(), as an X
    // server restarting would; returns once it accepts connections.
    void restart() {
        if (server_)
            throw std::logic_error("Xvfb is still running on " + displayName_);
        if (!spawn(std::stoi(displayName_.substr(1))) || !waitUntilAccepting(options_.startTimeoutMilliseconds)) {
            kill();
            throw std::runtime_error("Xvfb did not start again on " + displayName_);
        }
    }

    // Runs a tool (xdotool, xset, ...) against this server; its exit status.
    int run(const std::vector<std::string>& command) const {
        return ChildProcess::run(command, environmentWith({{"DISPLAY", displayName_}}));
    }

private:
    static constexpr int kReportFd = 3;
    static constexpr int kFirstDisplay = 4200;
    static constexpr int kDisplayCount = 800;

    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on ":" + std::to_string(number).
    static std::string displayNameOf(int number) { return std::string(":").append(std::to_string(number)); }

    static std::vector<std::string> arguments(int number, const Options& options) {
        std::vector<std::string> result = {
            "Xvfb", displayNameOf(number), "-displayfd", std::to_string(kReportFd), "-screen", "0",
            std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth),
            "-nolisten", "tcp", "+extension", "RANDR",
            // Without it the server resets when its last client leaves, and
            // refuses connections while it does.
            "-noreset",
            // No screen saver timeout: a test blanks the screen only when it asks.
            "-s", "0",
        };
        result.insert(result.end(), options.extraArguments.begin(), options.extraArguments.end());
        return result;
    }

    // Xvfb exits at once, reporting nothing, when a server of another kind
    // holds the number.
    bool spawn(int number) {
        server_ = std::make_unique<ChildProcess>(
            ChildProcess::Spawn{arguments(number, options_), kReportFd, true, std::nullopt});
        if (server_->readReportLine(options_.startTimeoutMilliseconds) == std::to_string(number))
            return true;
        server_.reset();
        return false;
    }

    bool claim(int number) {
        const std::string path = "/tmp/.zelvor-test-display-" + std::to_string(number) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        claimFd_ = fd;
        return true;
    }

    void releaseClaim() {
        if (claimFd_ < 0) return;
        ::close(claimFd_); // the file stays; removing it would race a new claimant
        claimFd_ = -1;
    }

    bool waitUntilAccepting(int timeoutMilliseconds) const {
        for (int waited = 0; waited < timeoutMilliseconds; waited += 20) {
            xcb_connection_t* connection = xcb_connect(displayName_.c_str(), nullptr);
            const bool accepted = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);
            if (accepted)
                return true;
            usleep(20 * 1000);
        }
        return false;
    }

    Options options_;
    std::unique_ptr<ChildProcess> server_;
    std::string displayName_;
    int claimFd_ = -1;
};

} // namespace zelvor::testing
