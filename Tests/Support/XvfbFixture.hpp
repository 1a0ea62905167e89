#pragma once
// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd, so parallel tests never race for a number), accepting
// connections when the constructor returns, killed by the destructor.

#include "Support/ChildProcess.hpp"

#include <cstdio>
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

    explicit XvfbFixture(const Options& options) {
        std::vector<std::string> arguments = {
            "Xvfb", "-displayfd", std::to_string(kReportFd), "-screen", "0",
            std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth),
            "-nolisten", "tcp", "+extension", "RANDR",
            // Without it the server resets when its last client leaves, and
            // refuses connections while it does.
            "-noreset",
            // No screen saver timeout: a test blanks the screen only when it asks.
            "-s", "0",
        };
        arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
        server_ = std::make_unique<ChildProcess>(ChildProcess::Spawn{arguments, kReportFd, true, std::nullopt});
        const std::string number = server_->readReportLine(options.startTimeoutMilliseconds);
        if (number.empty())
            throw std::runtime_error("Xvfb did not report a display number");
        displayName_ = ":" + number;
        if (!waitUntilAccepting(options.startTimeoutMilliseconds))
            throw std::runtime_error("Xvfb does not accept connections on " + displayName_);
    }

    XvfbFixture(const XvfbFixture&) = delete;
    XvfbFixture& operator=(const XvfbFixture&) = delete;

    // ":N", for xcb_connect or DISPLAY.
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return server_->pid(); }

    ~XvfbFixture() {
        server_.reset();
        if (!reservedLock_.empty()) ::unlink(reservedLock_.c_str());
    }

    // Ends the server now, for a test of a server that goes away; idempotent.
    // The display number stays taken until the fixture ends: before the server
    // dies its lock file is replaced, in one rename, by one naming this
    // process, so a server started by a parallel test never sees a stale lock
    // and cannot answer on the dead server's display.
    void kill() {
        if (reservedLock_.empty()) reserveDisplayNumber();
        server_->kill();
    }
    // Runs a tool (xdotool, xset, ...) against this server; its exit status.
    int run(const std::vector<std::string>& command) const {
        return ChildProcess::run(command, environmentWith({{"DISPLAY", displayName_}}));
    }

private:
    static constexpr int kReportFd = 3;
    std::string reservedLock_;

    void reserveDisplayNumber() {
        const std::string number = displayName_.substr(1);
        const std::string lock = "/tmp/.X" + number + "-lock";
        const std::string staged = "/tmp/.tX" + number + "-lock.test" + std::to_string(::getpid());
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        FILE* file = std::fopen(staged.c_str(), "w");
        if (!file) return;
        const bool written = std::fwrite(text, 1, static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length);
        if (std::fclose(file) == 0 && written && std::rename(staged.c_str(), lock.c_str()) == 0)
            reservedLock_ = lock;
        else
            ::unlink(staged.c_str());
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

    std::unique_ptr<ChildProcess> server_;
    std::string displayName_;
};

} // namespace zelvor::testing
