/*
 * Locates the user's folders from the environment, the password database and the user-dirs.dirs
 * file. The base directories share one helper, which takes an absolute variable or falls back
 * below the home folder. A named desktop folder is looked up line by line in the file under the
 * config directory: trim, match the key, unquote, then resolve to a path. Nothing is cached, so
 * each call sees the current environment.
 */
#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <pwd.h>
#include <unistd.h>

namespace zelvor {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    // The record lives in storage that a later getpwuid call may overwrite; the conversion to a
    // path copies the string out first.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/') return user->pw_dir;
    throw PlatformError(kPosixErrorDomain, ENOENT, "Cannot find your home folder.");
}

std::filesystem::path baseDirectory(const char* variable, const std::filesystem::path& fallbackBelowHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeFolder() / fallbackBelowHome;
}

// The quoted value of a user-dirs.dirs line, its backslash escapes resolved.
std::optional<std::string> quotedValue(std::string_view text) {
    if (text.size() < 2 || text.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char c = text[at];
        // The closing quote must be the last character, so a value followed by a comment is
        // refused.
        if (c == '"') return at + 1 == text.size() ? std::optional(value) : std::nullopt;
        if (c == '\\') {
            // A backslash makes the next character literal, so \" adds a quote instead of ending
            // the value. A backslash at the very end leaves nothing to escape.
            if (++at == text.size()) return std::nullopt;
            value += text[at];
            continue;
        }
        value += c;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> userDirectoryFrom(const std::string& value) {
    constexpr std::string_view home = "$HOME";
    if (value.starts_with(home)) {
        const std::string_view rest = std::string_view(value).substr(home.size());
        // Refuses names that merely begin with $HOME, such as "$HOMEX/Music".
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        // The leading slash has to go, because joining an absolute path would replace the home
        // folder. "$HOME/Music" leaves "Music", and "$HOME/" leaves nothing and means the home
        // folder itself.
        const std::filesystem::path below = std::filesystem::path(rest).relative_path();
        return below.empty() ? homeFolder() : (homeFolder() / below).lexically_normal();
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value).lexically_normal();
    return std::nullopt;
}

// The carriage return goes too, since getline keeps it and it would otherwise follow the closing
// quote.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

} // namespace

std::filesystem::path homeDirectory() { return homeFolder(); }

std::optional<std::filesystem::path> userDirectory(std::string_view name) {
    std::ifstream file(configHome() / "user-dirs.dirs");
    if (!file) return std::nullopt;
    // The "=" is part of the key, so a line with a space before it does not match.
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    // A later line with broken quoting leaves this as it was, while a well-quoted one with an
    // unusable path clears it.
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(file, line)) {
        const std::string_view text = trimmed(line);
        if (!text.starts_with(key)) continue;
        // A later line overrides an earlier one, as the shell that sources the file would.
        if (const auto value = quotedValue(text.substr(key.size()))) found = userDirectoryFrom(*value);
    }
    return found;
}

std::filesystem::path configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path cacheHome() { return baseDirectory("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path dataHome() { return baseDirectory("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

} // namespace zelvor
