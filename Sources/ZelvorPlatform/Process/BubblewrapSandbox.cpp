/*
 * Builds the bwrap command line that runs a program cut off from the network and the session's
 * sockets, and reads bwrap's status report. wrap() works out what to mask from the inner command's
 * environment through hiddenPlaces(), turns that into mount options, and attaches the socket
 * filter as bytes for the data descriptor. The report pipe it asks for yields the JSON lines that
 * sandboxInit() and commandRan() search. Nothing is kept between calls except the path of bwrap.
 */
#include "ZelvorPlatform/Process/BubblewrapSandbox.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Looks at the item itself, not at what a link points to, so a dangling link counts as existing.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Compares whole components without resolving links: /tmp/ab is not within /tmp/a, and a directory
// is within itself. A trailing slash leaves an empty last component in the folder, which the
// second test lets pass, so /run/user/1000/ still contains /run/user/1000/bus.
bool isWithin(const fs::path& path, const fs::path& directory) {
    const auto item = path.lexically_normal();
    const auto folder = directory.lexically_normal();
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), item.begin(), item.end());
    return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

// A D-Bus address value with its %XX escapes decoded.
std::string unescapedBusValue(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first because std::stoi throws on text that is no number. An
        // incomplete escape, such as a final %2, is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            result += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The socket paths of "unix:path=..." entries of a bus address; abstract
// sockets need nothing, the network namespace has its own.
std::vector<fs::path> busSocketPaths(std::string_view address) {
    std::vector<fs::path> paths;
    std::size_t start = 0;
    // Entries are split at ';' and their parameters at ',' before decoding, so an escaped
    // separator stays part of its path. unix:path=/a,guid=1;unix:abstract=/b gives just /a. A
    // missing separator counts as the end of the text; the next start then lies past it and ends
    // the loop.
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find(';', start), address.size());
        const std::string_view entry = address.substr(start, end - start);
        if (entry.starts_with("unix:")) {
            std::string_view parameters = entry.substr(5);
            std::size_t from = 0;
            while (from <= parameters.size()) {
                const std::size_t to = std::min(parameters.find(',', from), parameters.size());
                const std::string_view parameter = parameters.substr(from, to - from);
                if (parameter.starts_with("path=")) paths.emplace_back(unescapedBusValue(parameter.substr(5)));
                from = to + 1;
            }
        }
        start = end + 1;
    }
    return paths;
}

sock_filter statement(std::uint16_t code, std::uint32_t value) { return BPF_STMT(code, value); }
sock_filter jumpIfEqual(std::uint32_t value, std::uint8_t whenEqual, std::uint8_t otherwise) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, whenEqual, otherwise);
}

constexpr std::uint32_t kNumber = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArchitecture = offsetof(seccomp_data, arch);
// The low half of the first argument: the domain, an int.
constexpr std::uint32_t kFirstArgument = offsetof(seccomp_data, args);
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArchitecture = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kNativeSocket = SYS_socket;
// x32 programs run on the native architecture with this bit in the number.
constexpr std::uint32_t kX32Socket = 0x40000000U | SYS_socket;
constexpr std::uint32_t kCompatArchitecture = AUDIT_ARCH_I386;
constexpr std::uint32_t kCompatSocket = 359;
constexpr std::uint32_t kCompatSocketcall = 102;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArchitecture = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kNativeSocket = SYS_socket;
// There is no x32 here; repeating the native number keeps the filter's length and jump offsets the
// same.
constexpr std::uint32_t kX32Socket = SYS_socket;
constexpr std::uint32_t kCompatArchitecture = AUDIT_ARCH_ARM;
constexpr std::uint32_t kCompatSocket = 281;
constexpr std::uint32_t kCompatSocketcall = 0xFFFFFFFFU; // arm has none
#else
#error "The sandbox's socket filter knows no system call numbers for this architecture."
#endif

constexpr std::uint32_t kRingSetup = 425; // io_uring_setup, the same on every architecture here

// socket(AF_UNIX, ...) fails with EPERM, as does io_uring_setup (a ring
// makes sockets without the socket call); socketpair and every other call
// are allowed. A 32-bit program's socketcall hides its domain, so its socket
// creation is refused whole.
std::vector<sock_filter> unixSocketFilter() {
    const auto load = [](std::uint32_t offset) { return statement(BPF_LD | BPF_W | BPF_ABS, offset); };
    // A jump counts the instructions to skip after itself: at 3, a match skips 14 and lands on 18,
    // the refusal. The architecture is tested first because a call number has a meaning only
    // within its own table. For a native socket call, 4 goes to 6, and 7 then goes to 18 for
    // AF_UNIX or to 17 for another domain. An instruction added or removed shifts the jumps that
    // cross it.
    return {
        /* 0 */ load(kArchitecture),
        /* 1 */ jumpIfEqual(kNativeArchitecture, 0, 6),
        /* 2 */ load(kNumber),
        /* 3 */ jumpIfEqual(kRingSetup, 14, 0),
        /* 4 */ jumpIfEqual(kNativeSocket, 1, 0),
        /* 5 */ jumpIfEqual(kX32Socket, 0, 11),
        /* 6 */ load(kFirstArgument),
        /* 7 */ jumpIfEqual(AF_UNIX, 10, 9),
        /* 8 */ jumpIfEqual(kCompatArchitecture, 0, 8),
        /* 9 */ load(kNumber),
        /* 10 */ jumpIfEqual(kRingSetup, 7, 0),
        /* 11 */ jumpIfEqual(kCompatSocket, 0, 2),
        /* 12 */ load(kFirstArgument),
        /* 13 */ jumpIfEqual(AF_UNIX, 4, 3),
        /* 14 */ jumpIfEqual(kCompatSocketcall, 0, 2),
        /* 15 */ load(kFirstArgument),
        /* 16 */ jumpIfEqual(SYS_SOCKET, 1, 0),
        /* 17 */ statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 18 */ statement(BPF_RET | BPF_K, kRefuse),
    };
}

std::string filterBytes(const std::vector<sock_filter>& program) {
    return std::string(reinterpret_cast<const char*>(program.data()), program.size() * sizeof(sock_filter));
}

} // namespace

BubblewrapSandbox::Hidden BubblewrapSandbox::hiddenPlaces(const ProcessEnvironment& environment) {
    Hidden hidden;
    const auto runtime = environment.value("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to the directory named after this process's
    // user id.
    const fs::path runtimeDirectory =
        runtime && fs::path(*runtime).is_absolute() ? fs::path(*runtime) : fs::path("/run/user") / std::to_string(::getuid());
    for (const fs::path& directory : {runtimeDirectory, fs::path("/tmp/.X11-unix")}) {
        if (isDirectory(directory)) hidden.directories.push_back(directory.lexically_normal());
    }

    std::vector<fs::path> sockets;
    if (const auto agent = environment.value("SSH_AUTH_SOCK")) sockets.emplace_back(*agent);
    if (const auto bus = environment.value("DBUS_SESSION_BUS_ADDRESS")) {
        for (auto& path : busSocketPaths(*bus)) sockets.push_back(std::move(path));
    }
    for (const auto& socket : sockets) {
        if (!socket.is_absolute() || !itemExists(socket)) continue;
        // A socket below a hidden directory disappears with it and needs no mount of its own. A
        // directory added for an earlier socket counts too.
        const bool covered = std::any_of(hidden.directories.begin(), hidden.directories.end(),
                                         [&](const fs::path& directory) { return isWithin(socket, directory); });
        if (covered) continue;
        // /dev/null cannot be mounted over a directory, so a variable that names one is hidden
        // with a tmpfs instead.
        auto& list = isDirectory(socket) ? hidden.directories : hidden.files;
        if (std::find(list.begin(), list.end(), socket.lexically_normal()) == list.end())
            list.push_back(socket.lexically_normal());
    }
    return hidden;
}

ProcessCommand BubblewrapSandbox::wrap(const ProcessCommand& inner) const {
    if (!inner.executable.is_absolute())
        throw std::invalid_argument("The program to run in the sandbox must be given by an absolute path: " +
                                    inner.executable.string());
    ProcessCommand command;
    command.executable = bwrap_;
    command.environment = inner.environment;
    command.workingDirectory = inner.workingDirectory;
    // Pairs with --json-status-fd below, as the filter bytes pair with --seccomp: each option
    // names a descriptor that is open only because of its field here.
    command.reportPipe = true;
    command.descriptorData = filterBytes(unixSocketFilter());
    auto& arguments = command.arguments;
    // bwrap's own init is the namespace's first process: when it ends, the
    // kernel ends everything inside, whatever session or group it made.
    arguments = {"--die-with-parent", "--unshare-net", "--unshare-pid", "--dev-bind", "/", "/", "--proc", "/proc"};
    // bwrap applies mount options in order, so these must follow the bind of /, which would
    // otherwise cover them again.
    const Hidden hidden = hiddenPlaces(inner.environment);
    for (const auto& directory : hidden.directories) {
        arguments.insert(arguments.end(), {"--tmpfs", directory.string()});
    }
    for (const auto& file : hidden.files) {
        arguments.insert(arguments.end(), {"--ro-bind", "/dev/null", file.string()});
    }
    arguments.insert(arguments.end(), {"--seccomp", std::to_string(ProcessCommand::kDataDescriptor)});
    // The -- ends bwrap's options, so inner arguments that begin with dashes reach the program and
    // not bwrap.
    arguments.insert(arguments.end(), {"--chdir", inner.workingDirectory.string(), "--json-status-fd",
                                       std::to_string(ProcessCommand::kReportDescriptor), "--",
                                       inner.executable.string()});
    arguments.insert(arguments.end(), inner.arguments.begin(), inner.arguments.end());
    return command;
}

bool BubblewrapSandbox::commandRan(const ProcessExit& exit) {
    // One JSON document per line: the child's pid when it is set up, its
    // exit status when it exits.
    std::istringstream lines(exit.report);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that is not JSON gives a discarded value, which is no object
        // and is skipped. Any exit status counts, also a failing one.
        const auto document = nlohmann::json::parse(line, nullptr, false);
        if (document.is_object() && document.contains("exit-code")) return true;
    }
    return false;
}

// Works on a report still being written: a last line cut short does not parse, and the caller can
// ask again with more text. The integer check keeps get() from throwing on another type.
std::optional<pid_t> BubblewrapSandbox::sandboxInit(std::string_view report) {
    std::istringstream lines{std::string(report)};
    for (std::string line; std::getline(lines, line);) {
        const auto document = nlohmann::json::parse(line, nullptr, false);
        if (document.is_object() && document.contains("child-pid") && document["child-pid"].is_number_integer())
            return document["child-pid"].get<pid_t>();
    }
    return std::nullopt;
}

} // namespace zelvor
