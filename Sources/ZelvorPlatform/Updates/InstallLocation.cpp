#include "ZelvorPlatform/Updates/InstallLocation.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <system_error>

namespace zelvor {

std::filesystem::path InstallLocation::previousFolder() const {
    return folder.parent_path() / ("." + folder.filename().string() + ".previous");
}

std::filesystem::path InstallLocation::stagingPrefix() const {
    return folder.parent_path() / ("." + folder.filename().string() + ".update-");
}

bool InstallLocation::isInstallFolder(const std::filesystem::path& folder) {
    try {
        if (itemTypeNoFollow(folder) != ItemType::directory) return false;
        if (itemTypeNoFollow(folder / kMarkerName) != ItemType::regular) return false;
        if (itemTypeNoFollow(folder / "bin") != ItemType::directory) return false;
        const struct ::stat program = statNoFollow(folder / kProgramPath);
        return S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<InstallLocation> InstallLocation::ofExecutable(const std::filesystem::path& executable) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(executable, error);
    if (error) return std::nullopt;
    const std::filesystem::path bin = resolved.parent_path();
    if (resolved.filename() != "zelvornic" || bin.filename() != "bin") return std::nullopt;
    InstallLocation location{bin.parent_path()};
    if (!isInstallFolder(location.folder)) return std::nullopt;
    return location;
}

std::optional<InstallLocation> InstallLocation::ofRunningProgram() { return ofExecutable("/proc/self/exe"); }

} // namespace zelvor
