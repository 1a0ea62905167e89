#pragma once
#include <filesystem>

namespace zelvor {

// The freedesktop base directories. Only an absolute value of the variable
// counts (a relative one is ignored, as the base-directory rules say); the
// fallbacks sit under the home folder ($HOME, else the password database).
// Throws PlatformError when there is no home folder either.
std::filesystem::path configHome(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path dataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path cacheHome();  // $XDG_CACHE_HOME, else ~/.cache

} // namespace zelvor
