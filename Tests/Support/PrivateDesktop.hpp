#pragma once
// A desktop of the test's own for GIO: home, data, config and cache folders
// in a temporary tree, no session bus for GIO itself, and handler programs
// whose desktop entries record the arguments they were started with. Made
// before GIO reads anything: it keeps what it found for the process.

#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace zelvor::test {

class PrivateDesktop {
public:
    PrivateDesktop() {
        ::setenv("HOME", tree.directory("home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", tree.directory("home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tree.directory("home/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", tree.directory("home/.cache").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", tree.directory("system").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", tree.directory("config-dirs").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        ::unsetenv("DISPLAY");
        tree.write("home/.config/mimeapps.list", "[Default Applications]\n");
    }

    std::filesystem::path home() const { return tree.root() / "home"; }
    std::filesystem::path dataHome() const { return tree.root() / "home/.local/share"; }

    // Installs `name`.desktop for the MIME types ("inode/directory;") as their
    // default; its program writes its arguments, one a line, to <name>.args.
    void installHandler(const std::string& name, const std::string& mimeTypes, const std::string& field = "%U") {
        const auto program = tree.root() / ("record-" + name);
        const auto part = (tree.root() / (name + ".args.part")).string();
        const auto done = (tree.root() / (name + ".args")).string();
        tree.write(program.filename(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + part + "\"\nmv \"" + part + "\" \"" + done + "\"\n");
        ::chmod(program.c_str(), 0700);
        tree.write("system/applications/" + name + ".desktop",
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() + " " + field +
                       "\nMimeType=" + mimeTypes + "\n");
        for (std::size_t start = 0; start < mimeTypes.size();) {
            const auto end = mimeTypes.find(';', start);
            const auto type = mimeTypes.substr(start, end - start);
            if (!type.empty()) defaults_ += type + "=" + name + ".desktop\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        tree.write("home/.config/mimeapps.list", "[Default Applications]\n" + defaults_);
    }

    // What the handler was started with, once it has run; absent when it did not within the patience.
    std::optional<std::string> argumentsOf(const std::string& name, double patience = testing::kPatienceSeconds) const {
        const auto path = tree.root() / (name + ".args");
        if (!testing::eventually([&] { return itemTypeNoFollow(path) == ItemType::regular; }, patience)) return std::nullopt;
        return readRegularFileNoFollow(path);
    }

    TemporaryTree tree;

private:
    std::string defaults_;
};

} // namespace zelvor::test
