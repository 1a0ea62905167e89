#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace zelvor {

// The freedesktop base directories. Only an absolute value of the variable
// counts (a relative one is ignored, as the base-directory rules say); the
// fallbacks sit under the home folder ($HOME, else the password database).
// Throws PlatformError when there is no home folder either.
std::filesystem::path configHome(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path dataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path cacheHome();  // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path homeDirectory();

// A folder the user's desktop names in $XDG_CONFIG_HOME/user-dirs.dirs
// ("DOCUMENTS" for XDG_DOCUMENTS_DIR, "DOWNLOAD", ...): an absolute path or
// one below $HOME. None when the file or the line is missing or unusable;
// whether the folder exists is the caller's question.
std::optional<std::filesystem::path> userDirectory(std::string_view name);

} // namespace zelvor
