#pragma once
// A private desktop keyring for the tests of one process: a D-Bus session
// bus of its own (no service activation, so nothing else can answer) with
// gnome-keyring-daemon --unlock --components=secrets on it, unlocked with a
// password fed on its standard input. HOME and the XDG folders of this
// process and the daemon point into a fresh temporary folder, so a test can
// look at everything that was written.

#include "Support/ChildProcess.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::testing {

class PrivateBus {
public:
    // A session bus on which only the programs started by the test own names.
    explicit PrivateBus(const std::filesystem::path& folder) {
        const auto config = folder / "bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << folder.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        daemon_ = std::make_unique<ChildProcess>(ChildProcess::Spawn{
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
             "--print-address=" + std::to_string(kReportFd)},
            kReportFd, true, std::nullopt});
        address_ = daemon_->readReportLine(20000);
        if (address_.empty()) throw std::runtime_error("dbus-daemon did not report its address");
    }
    const std::string& address() const { return address_; }

    // Whether a name has an owner on the bus.
    bool hasOwner(const std::string& name) const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        bool owned = false;
        if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0) {
                int value = 0;
                if (sd_bus_message_read(reply, "b", &value) >= 0) owned = value != 0;
                sd_bus_message_unref(reply);
            }
            sd_bus_error_free(&error);
        }
        sd_bus_flush_close_unref(bus);
        return owned;
    }

private:
    static constexpr int kReportFd = 3;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

class KeyringSession {
public:
    // The keyring of this test process, started on first use.
    static KeyringSession& shared() {
        static KeyringSession session;
        return session;
    }

    // The temporary folder that is HOME and holds every XDG folder.
    const std::filesystem::path& root() const { return root_; }
    // Where gnome-keyring keeps its (encrypted) keyring files.
    std::filesystem::path keyringFiles() const { return root_ / "data" / "keyrings"; }

    ~KeyringSession() {
        if (keyringPid_ > 0) {
            ::kill(keyringPid_, SIGKILL);
            int status = 0;
            waitpid(keyringPid_, &status, 0);
        }
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // How many items the keyring holds with these attributes, asked over
    // the Secret Service's own D-Bus interface; -1 when the call fails.
    int countItems(const std::vector<std::pair<std::string, std::string>>& attributes) const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return -1;
        int count = -1;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_set_address(bus, bus_->address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0 &&
            sd_bus_message_new_method_call(bus, &call, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                           "org.freedesktop.Secret.Service", "SearchItems") >= 0) {
            bool built = sd_bus_message_open_container(call, 'a', "{ss}") >= 0;
            for (const auto& [key, value] : attributes)
                built = built && sd_bus_message_append(call, "{ss}", key.c_str(), value.c_str()) >= 0;
            built = built && sd_bus_message_close_container(call) >= 0;
            if (built && sd_bus_call(bus, call, 0, &error, &reply) >= 0) {
                count = 0;
                for (int list = 0; list < 2; ++list) {
                    if (sd_bus_message_enter_container(reply, 'a', "o") < 0) break;
                    const char* path = nullptr;
                    while (sd_bus_message_read(reply, "o", &path) > 0)
                        ++count;
                    sd_bus_message_exit_container(reply);
                }
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
        return count;
    }

    // Locks the default collection over the Secret Service's own interface,
    // as the desktop's "lock keyring" does. False when the call fails.
    bool lockDefaultCollection() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        bool locked = false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* alias = nullptr;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_set_address(bus, bus_->address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0 &&
            sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service", "ReadAlias", &error, &alias, "s", "default") >= 0 &&
            sd_bus_message_read(alias, "o", &path) >= 0 && std::string(path) != "/") {
            locked = sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service", "Lock", &error, &reply, "ao", 1, path) >= 0;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(alias);
        sd_bus_flush_close_unref(bus);
        return locked;
    }

    // Stops the keyring daemon and starts it again on the same files, with
    // the password (unlocked) or without (every collection stays locked).
    void restartKeyring(bool unlocked) {
        if (keyringPid_ > 0) {
            ::kill(keyringPid_, SIGTERM);
            int status = 0;
            waitpid(keyringPid_, &status, 0);
            keyringPid_ = -1;
        }
        waitForKeyring(false);
        startKeyring(unlocked);
        waitForKeyring(true);
    }

    // Points this process at a bus on which no keyring runs.
    static void useBusWithoutKeyring(const PrivateBus& bus) {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }

private:
    static std::filesystem::path makeTemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelvor-keyring-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    KeyringSession() : root_(makeTemporaryFolder()) {
        for (const char* folder : {"data", "config", "cache", "runtime"})
            std::filesystem::create_directories(root_ / folder);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        bus_ = std::make_unique<PrivateBus>(root_ / "runtime");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        startKeyring(true);
        waitForKeyring(true);
    }

    void waitForKeyring(bool running) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bus_->hasOwner("org.freedesktop.secrets") != running) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(running ? "gnome-keyring-daemon did not start" : "gnome-keyring-daemon did not stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void startKeyring(bool unlocked) {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
        if (unlocked) arguments.insert(arguments.begin() + 2, "--unlock");
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = environmentWith({});
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawnp(&keyringPid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        if (spawned != 0) {
            close(input[1]);
            keyringPid_ = -1;
            throw std::runtime_error("cannot start gnome-keyring-daemon");
        }
        const std::string password = "zelvornic-test-password";
        if (unlocked) (void)!write(input[1], password.data(), password.size());
        close(input[1]);
    }

    std::filesystem::path root_;
    std::unique_ptr<PrivateBus> bus_;
    pid_t keyringPid_ = -1;
};

} // namespace zelvor::testing
