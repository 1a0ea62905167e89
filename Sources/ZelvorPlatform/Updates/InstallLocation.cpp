/*
 * Decides whether an executable sits in an install folder that an update may replace as a whole.
 * The path is resolved first, then the folder's shape is checked, and last its contents are
 * compared with the marker's list. Each step relies on the one before, and a failed step gives no
 * location. The sibling paths for the previous and the staged copy are derived from the folder's
 * name alone, without touching the disk.
 */
#include "ZelvorPlatform/Updates/InstallLocation.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <set>
#include <sstream>
#include <system_error>

namespace zelvor {

namespace {

// A path as the marker writes it: relative, every part a plain name.
bool isListedForm(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // For "bin/zelvornic" the parts are "bin" (0 to 3) and "zelvornic" (4 to 13); start then
    // becomes 14, past the size of 13, and the loop ends. A doubled slash gives an empty part and
    // is refused.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

struct Listing {
    std::set<std::string> items;
    std::set<std::string> folders; // every folder on the way to an item
};

// One malformed line rejects the whole marker, while blank lines are skipped and duplicates
// collapse in the sets. The item "share/icons/a.png" also records the folders "share" and
// "share/icons".
std::optional<Listing> readListing(const std::filesystem::path& marker) {
    std::istringstream lines(readRegularFileNoFollow(marker, InstallLocation::kMaximumMarkerBytes));
    std::string line;
    if (!std::getline(lines, line) || line != InstallLocation::kMarkerHeader) return std::nullopt;
    Listing listing;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (!isListedForm(line)) return std::nullopt;
        listing.items.insert(line);
        for (std::size_t slash = line.find('/'); slash != std::string::npos; slash = line.find('/', slash + 1))
            listing.folders.insert(line.substr(0, slash));
    }
    return listing;
}

} // namespace

// For /opt/zelvornic this is /opt/.zelvornic.previous.
std::filesystem::path InstallLocation::previousFolder() const {
    return folder.parent_path() / ("." + folder.filename().string() + ".previous");
}

std::filesystem::path InstallLocation::stagingPrefix() const {
    return folder.parent_path() / ("." + folder.filename().string() + ".update-");
}

// Links are not followed for the marker, "bin" or the program. A missing item or a failed check
// counts as "not an install folder", so callers need not handle exceptions.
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

// Looks for extra items only: one that is listed but missing from the folder is not reported.
std::optional<std::string> InstallLocation::foreignContent(const std::filesystem::path& folder) {
    std::optional<Listing> listing;
    try {
        listing = readListing(folder / kMarkerName);
    } catch (const std::exception&) {
        return "its marker file cannot be read";
    }
    if (!listing) return "its marker file does not list the items the install put there";
    std::error_code error;
    std::filesystem::recursive_directory_iterator item(folder, error), end;
    for (; !error && item != end; item.increment(error)) {
        const std::string name = item->path().lexically_relative(folder).string();
        // A link to a folder is not a directory here and the iterator does not enter it, so it
        // must be listed as an item. The marker is exempt at the top only, as name is relative to
        // the folder.
        if (item->symlink_status().type() == std::filesystem::file_type::directory) {
            if (!listing->folders.contains(name)) return "it holds the folder \"" + name + "\", which the install did not make";
        } else if (name != kMarkerName && !listing->items.contains(name)) {
            return "it holds \"" + name + "\", which the install did not put there";
        }
    }
    // A failed open or increment leaves the iterator at its end, so without this check a partly
    // read folder would pass as fully accounted for.
    if (error) return "its items cannot be listed: " + error.message();
    return std::nullopt;
}

std::optional<InstallLocation> InstallLocation::ofExecutable(const std::filesystem::path& executable) {
    return ofExecutable(executable, Logger(makeSystemLogSink(), "updates"));
}

std::optional<InstallLocation> InstallLocation::ofExecutable(const std::filesystem::path& executable,
                                                             const Logger& logger) {
    std::error_code error;
    // Resolves links, so a link elsewhere that points to /opt/zelvornic/bin/zelvornic still yields
    // /opt/zelvornic, and /proc/self/exe yields the real path.
    const std::filesystem::path resolved = std::filesystem::canonical(executable, error);
    if (error) return std::nullopt;
    const std::filesystem::path bin = resolved.parent_path();
    if (resolved.filename() != "zelvornic" || bin.filename() != "bin") return std::nullopt;
    InstallLocation location{bin.parent_path()};
    if (!isInstallFolder(location.folder)) return std::nullopt;
    if (const auto reason = foreignContent(location.folder)) {
        logger.error("Updates are off: " + location.folder.string() + " may hold more than Zelvornic, as " + *reason);
        return std::nullopt;
    }
    return location;
}

std::optional<InstallLocation> InstallLocation::ofRunningProgram() { return ofExecutable("/proc/self/exe"); }

} // namespace zelvor
