#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace zelvor {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/') return user->pw_dir;
    throw PlatformError(kPosixErrorDomain, ENOENT, "Cannot find your home folder.");
}

std::filesystem::path baseDirectory(const char* variable, const std::filesystem::path& fallbackBelowHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeFolder() / fallbackBelowHome;
}

} // namespace

std::filesystem::path configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path cacheHome() { return baseDirectory("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path dataHome() { return baseDirectory("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

} // namespace zelvor
