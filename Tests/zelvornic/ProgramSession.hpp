#pragma once
// The whole program in a session of its own: a private X server, a tray host
// (trayer), a private session bus (dbus-run-session), and private HOME and
// XDG folders. A test starts the program with its arguments and user
// defaults, waits for a line in its log or for a file (with a deadline),
// sends keys to the display, starts it a second time, and stops it.
//
//   ProgramSession session;
//   session.writeDefaults(R"({"recordingEnabled": true})");
//   session.start();
//   ASSERT_TRUE(session.waitForLog("event=first_frame", 20));
//   session.sendKeys("ctrl+alt+super+f");

#include "Support/ChildProcess.hpp"
#include "Support/TestFiles.hpp"
#include "Support/XvfbFixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::testing {

// Seconds a whole-program test waits for an event of the program, its
// windows, its peers or the X server: far above what a loaded machine takes,
// since a wait ends as soon as its event arrives.
inline constexpr double kPatience = 60;

class ProgramSession {
public:
    struct Options {
        // False: no tray host runs, so the program has no tray.
        bool withTray = true;
        // Set in the program's environment besides the session's own.
        std::map<std::string, std::string> environment;
        // The executable started; the shipped program unless a test needs another.
        std::string program = ZELVORNIC_PROGRAM;
    };

    ProgramSession() : ProgramSession(Options{}) {}
    explicit ProgramSession(Options options) : options_(std::move(options)) {
        for (const std::filesystem::path& folder : {home(), dataHome(), configHome(), cacheHome(), runtimeDir()})
            std::filesystem::create_directories(folder);
        ::chmod(runtimeDir().c_str(), 0700);
        if (options_.withTray)
            tray_ = std::make_unique<ChildProcess>(ChildProcess::Spawn{
                {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                 "--heighttype", "pixel", "--height", "32"},
                -1, true, environment()});
        // The tray host has its window before the program looks for it.
        if (tray_) waitUntil([this] { return ChildProcess::run({"xdotool", "search", "--class", "trayer"}, environment()) == 0; }, kPatience);
    }
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    ~ProgramSession() {
        if (const std::optional<pid_t> pid = programPid()) ::kill(*pid, SIGKILL);
        if (session_ > 0) {
            // The wrapper stops its bus daemon once the program has gone; killed
            // first, it would leave the daemon running.
            if (waitForExit(session_, kPatience) != -2) return;
            ::kill(session_, SIGKILL);
            ::waitpid(session_, nullptr, 0);
        }
    }

    // --- the private folders ---
    const std::filesystem::path& folder() const { return root_.path(); }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path cacheHome() const { return root_ / "cache"; }
    std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
    std::filesystem::path capturesRoot() const { return dataHome() / "Zelvornic" / "Captures"; }
    std::filesystem::path logFile() const { return root_ / "program.log"; }
    const std::string& display() const { return display_.displayName(); }

    // The program's user defaults, before it starts.
    void writeDefaults(const std::string& json) const {
        const std::filesystem::path folder = configHome() / "Zelvornic";
        std::filesystem::create_directories(folder);
        writeFile(folder / "defaults.json", json);
        ::chmod((folder / "defaults.json").c_str(), 0600);
    }

    std::vector<std::string> environment() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> changes{
            {"DISPLAY", display()},
            {"HOME", home().string()},
            {"XDG_DATA_HOME", dataHome().string()},
            {"XDG_CONFIG_HOME", configHome().string()},
            {"XDG_CACHE_HOME", cacheHome().string()},
            {"XDG_RUNTIME_DIR", runtimeDir().string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
        for (const auto& [name, value] : options_.environment)
            changes.emplace_back(name, value);
        return environmentWith(changes);
    }

    // --- the program ---

    // Starts the first instance under its own session bus; its output goes to logFile().
    void start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{"dbus-run-session", "--", "sh", "-c",
                                          "echo $$ > \"$0\"; exec \"$@\"", (root_ / "program.pid").string(),
                                          options_.program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        session_ = spawnLogged(command, logFile());
        if (!waitUntil([this] { return programPid().has_value(); }, kPatience))
            throw std::runtime_error("the program did not start");
    }

    // A later start, run to its end; its exit status.
    int startAgain(const std::vector<std::string>& arguments, double seconds = kPatience) const {
        std::vector<std::string> command{options_.program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawnLogged(command, root_ / "again.log");
        return waitForExit(pid, seconds);
    }

    std::optional<pid_t> programPid() const {
        std::ifstream file(root_ / "program.pid");
        pid_t pid = 0;
        if (file >> pid && pid > 0) return pid;
        return std::nullopt;
    }

    // Sends the signal to the program itself (not to its session bus wrapper).
    void signal(int number) const {
        if (const std::optional<pid_t> pid = programPid()) ::kill(*pid, number);
    }

    // The first instance's exit status once it ended; -1 when it did not within the deadline.
    int waitForExit(double seconds) {
        const int status = waitForExit(session_, seconds);
        if (status != -2) session_ = -1;
        return status;
    }

    std::string log() const { return readFileIfAny(logFile()); }

    // True once the log holds `text`, false at the deadline.
    bool waitForLog(const std::string& text, double seconds) const {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, seconds);
    }
    // The log from the first line holding `text` on; empty when none does.
    std::string logFrom(const std::string& text) const {
        const std::string all = log();
        const auto at = all.find(text);
        return at == std::string::npos ? std::string() : all.substr(at);
    }

    // True once `found` answers true, false at the deadline.
    static bool waitUntil(const std::function<bool()>& found, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!found()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The first file named `name` anywhere under `folder` once it is there,
    // outside hidden folders: a capture is assembled in a hidden staging
    // folder and is not there until that folder takes its final name.
    static std::optional<std::filesystem::path> waitForFile(const std::filesystem::path& folder,
                                                            const std::string& name, double seconds) {
        std::optional<std::filesystem::path> found;
        waitUntil(
            [&] {
                std::error_code error;
                for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
                     it.increment(error)) {
                    if (it->path().filename().string().starts_with(".")) {
                        it.disable_recursion_pending();
                        continue;
                    }
                    if (it->path().filename() == name) found = it->path();
                }
                return found.has_value();
            },
            seconds);
        return found;
    }

    // Keys as xdotool names them ("ctrl+alt+super+f"), to the display.
    bool sendKeys(const std::string& keys) const {
        return ChildProcess::run({"xdotool", "key", keys}, environment()) == 0;
    }

private:
    static std::string readFileIfAny(const std::filesystem::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t spawnLogged(const std::vector<std::string>& command, const std::filesystem::path& log) const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> arguments = command;
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = this->environment();
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("could not start " + command.front());
        return pid;
    }

    // The exit status, -1 when it did not exit normally, -2 at the deadline.
    static int waitForExit(pid_t pid, double seconds) {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
        if (!ended) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Options options_;
    TemporaryDirectory root_;
    XvfbFixture display_;
    std::unique_ptr<ChildProcess> tray_;
    pid_t session_ = -1;
};

} // namespace zelvor::testing
