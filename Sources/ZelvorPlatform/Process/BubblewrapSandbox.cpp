#include "ZelvorPlatform/Process/BubblewrapSandbox.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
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

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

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

} // namespace

BubblewrapSandbox::Hidden BubblewrapSandbox::hiddenPlaces(const ProcessEnvironment& environment) {
    Hidden hidden;
    const auto runtime = environment.value("XDG_RUNTIME_DIR");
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
        const bool covered = std::any_of(hidden.directories.begin(), hidden.directories.end(),
                                         [&](const fs::path& directory) { return isWithin(socket, directory); });
        if (covered) continue;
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
    command.reportPipe = true;
    auto& arguments = command.arguments;
    arguments = {"--die-with-parent", "--unshare-net", "--dev-bind", "/", "/"};
    const Hidden hidden = hiddenPlaces(inner.environment);
    for (const auto& directory : hidden.directories) {
        arguments.insert(arguments.end(), {"--tmpfs", directory.string()});
    }
    for (const auto& file : hidden.files) {
        arguments.insert(arguments.end(), {"--ro-bind", "/dev/null", file.string()});
    }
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
        const auto document = nlohmann::json::parse(line, nullptr, false);
        if (document.is_object() && document.contains("exit-code")) return true;
    }
    return false;
}

} // namespace zelvor
