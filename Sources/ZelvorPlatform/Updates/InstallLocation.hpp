#pragma once
#include <filesystem>
#include <optional>

namespace zelvor {

// Where the program is installed as an updatable folder: the folder holds the
// marker file ".zelvornic-install" and the program at "bin/zelvornic". A
// program started from anywhere else (a build tree, a bare executable) has no
// install location and never updates itself.
struct InstallLocation {
    static constexpr const char* kMarkerName = ".zelvornic-install";
    static constexpr const char* kProgramPath = "bin/zelvornic";

    std::filesystem::path folder; // absolute, without links

    std::filesystem::path program() const { return folder / kProgramPath; }
    // Beside the folder, in the same parent, so that a rename moves them.
    std::filesystem::path previousFolder() const;
    std::filesystem::path stagingPrefix() const;

    // Whether `folder` holds the marker and an executable regular program,
    // neither of them a link.
    static bool isInstallFolder(const std::filesystem::path& folder);
    // The location of an executable at <folder>/bin/zelvornic in an install folder.
    static std::optional<InstallLocation> ofExecutable(const std::filesystem::path& executable);
    // The location of the running program (/proc/self/exe).
    static std::optional<InstallLocation> ofRunningProgram();
};

} // namespace zelvor
