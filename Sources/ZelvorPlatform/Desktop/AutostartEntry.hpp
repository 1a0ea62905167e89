#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// The program's XDG autostart entry, $XDG_CONFIG_HOME/autostart/zelvornic.desktop:
// the desktop session starts the program at login while the entry exists
// and is not switched off (Hidden=true, or X-GNOME-Autostart-enabled=false
// as the session's own settings write it).
class AutostartEntry {
public:
    enum class State { absent, enabled, disabled };

    struct Options {
        // $XDG_CONFIG_HOME/autostart when empty.
        std::filesystem::path directory;
        std::string fileName = "zelvornic.desktop";
        // The program to start; this process's own executable when empty.
        std::filesystem::path program;
    };

    AutostartEntry();
    explicit AutostartEntry(Options options);

    const std::filesystem::path& path() const { return path_; }

    // An entry that cannot be read (a link, a damaged file) counts as disabled:
    // it is there, but it is not ours to vouch for.
    State state() const;
    // Writes the entry atomically (replacing whatever is at its name, never
    // through a link). Throws PlatformError.
    void install() const;
    // Removes the entry; nothing to remove is no failure. Throws PlatformError.
    void remove() const;

    // The entry's text for a program.
    static std::string contents(const std::filesystem::path& program);
    // A program path as one quoted Exec argument, escaped for the quoting and
    // then for the entry's string value; absent for a path that cannot be
    // written there (a control character).
    static std::optional<std::string> execArgument(const std::string& program);

private:
    std::filesystem::path path_;
    std::filesystem::path program_;
};

} // namespace zelvor
