#pragma once
#include <filesystem>
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace zelvor {

// Where the program is installed as an updatable folder: the folder holds the
// marker file ".zelvornic-install" and the program at "bin/zelvornic". A
// program started from anywhere else (a build tree, a bare executable) has no
// install location and never updates itself. An update replaces the whole
// folder, so it must hold this program alone: the marker lists every item
// the install put there, and nothing else may be there (a shared prefix such
// as ~/.local never is).
struct InstallLocation {
    static constexpr const char* kMarkerName = ".zelvornic-install";
    static constexpr const char* kProgramPath = "bin/zelvornic";
    // The marker's first line; each line after it is the path of one item
    // (a file or a link) in the folder.
    static constexpr const char* kMarkerHeader = "zelvornic install folder 1";
    static constexpr std::size_t kMaximumMarkerBytes = 1 << 20;

    std::filesystem::path folder; // absolute, without links

    std::filesystem::path program() const { return folder / kProgramPath; }
    // Beside the folder, in the same parent, so that a rename moves them.
    std::filesystem::path previousFolder() const;
    std::filesystem::path stagingPrefix() const;

    // Whether `folder` holds the marker and an executable regular program,
    // neither of them a link.
    static bool isInstallFolder(const std::filesystem::path& folder);
    // Why `folder` is not shown to hold this program alone: a marker that
    // lists nothing, or an item or folder below it that the marker does not
    // account for. Nothing when every item is the marker or one it lists.
    static std::optional<std::string> foreignContent(const std::filesystem::path& folder);
    // The location of an executable at <folder>/bin/zelvornic in an install
    // folder that holds this program alone; a marked folder that holds more
    // is refused with its reason logged.
    static std::optional<InstallLocation> ofExecutable(const std::filesystem::path& executable);
    static std::optional<InstallLocation> ofExecutable(const std::filesystem::path& executable, const Logger& logger);
    // The location of the running program (/proc/self/exe).
    static std::optional<InstallLocation> ofRunningProgram();
};

} // namespace zelvor
