#pragma once
// A private X server for the screen input tests: Xvfb on a free display
// number, started by the test and killed when it ends.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace zelvor::testing {

class ScreenInputXvfb {
public:
    ScreenInputXvfb() {
        const int base = 400 + static_cast<int>(getpid() % 2000) * 3;
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int number = base + attempt;
            if (displayInUse(number)) continue;
            if (launch(number)) return;
        }
        throw std::runtime_error("could not start Xvfb");
    }

    ~ScreenInputXvfb() { kill(); }
    ScreenInputXvfb(const ScreenInputXvfb&) = delete;
    ScreenInputXvfb& operator=(const ScreenInputXvfb&) = delete;

    const std::string& displayName() const { return name_; }
    int number() const { return number_; }

    // Ends the server at once; its clients see their connections close.
    void kill() {
        if (pid_ <= 0) return;
        xcb_disconnect(connection_);
        connection_ = nullptr;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Fills the whole screen with one colour through the root background.
    void fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
        const std::uint32_t pixel = (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
        xcb_change_window_attributes(connection_, rootWindow(), XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(connection_, 0, rootWindow(), 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); // round trip
    }

    // The root window's id: the whole-screen display.
    std::uint32_t rootWindow() const { return root_; }

    // Runs a tool (xdotool) against this display and waits for it.
    int run(std::vector<std::string> arguments) const {
        const pid_t child = fork();
        if (child == 0) {
            setenv("DISPLAY", name_.c_str(), 1);
            quiet();
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool displayInUse(int number) {
        struct stat info {};
        return stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0 ||
               stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0;
    }

    static void quiet() {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }

    // Xvfb writes its display number to -displayfd once it accepts clients,
    // and exits at once when the number is taken.
    bool launch(int number) {
        const std::string display = ":" + std::to_string(number);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        const pid_t child = fork();
        if (child < 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            quiet();
            const int fd = dup(ready[1]); // without close-on-exec
            const std::string readyFd = std::to_string(fd);
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-s", "0",
                   "-displayfd", readyFd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string written;
        pollfd waiting{ready[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (written.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (poll(&waiting, 1, 200) <= 0) continue;
            char buffer[32];
            const ssize_t count = ::read(ready[0], buffer, sizeof buffer);
            if (count <= 0) break;
            written.append(buffer, static_cast<std::size_t>(count));
        }
        close(ready[0]);
        if (written != std::to_string(number) + "\n") {
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return false;
        }
        // The server resets (and forgets the screen's contents) whenever its
        // last client leaves; this connection keeps one for its lifetime.
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pid_ = child;
        number_ = number;
        name_ = display;
        return true;
    }

    pid_t pid_ = -1;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    int number_ = -1;
    std::string name_;
};

} // namespace zelvor::testing
