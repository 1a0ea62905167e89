/*
 * Writes a prepared export plan to disk by way of a hidden staging folder. Capture, destination
 * and parent are checked before anything is created; the staging folder is then made beside the
 * destination, filled file by file and moved to its final name. Until that move succeeds, a guard
 * object deletes the staging folder when an exception leaves the function.
 */
#include "ZelvorReports/ReportStore.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorReports/ReportStore+Support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor {

namespace fs = std::filesystem;
using namespace report_store;

namespace {

constexpr const char* kDifferentCapture = "This export was prepared for a different capture.";
constexpr const char* kDestinationExists = "Choose a new export folder; the destination already exists.";
constexpr const char* kParentNotDirectory = "The export parent must be an existing directory.";


// Removes the staging folder on every way out unless it was moved into place.
class StagingFolder {
public:
    explicit StagingFolder(fs::path location) : location_(std::move(location)) {}
    ~StagingFolder() {
        if (!moved_) removeTree(location_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    void markMoved() { moved_ = true; }

private:
    fs::path location_;
    bool moved_ = false;
};

// Opens (creating with 0700 when absent) each folder on the way to a file.
UniqueFd openFolders(int stagingFd, const std::vector<std::string>& folders) {
    // Opening "." gives a second descriptor for the staging folder, so the loop can replace its
    // own while the caller keeps the one it passed in.
    UniqueFd current = openNoFollowAt(stagingFd, ".", O_RDONLY | O_DIRECTORY);
    for (const std::string& folder : folders) {
        if (!existsAt(current.get(), folder)) createDirectoryAt(current.get(), folder, 0700);
        current = openNoFollowAt(current.get(), folder, O_RDONLY | O_DIRECTORY);
    }
    return current;
}

void writePlannedFile(int stagingFd, const std::string& relativePath, const std::string& bytes) {
    // Empty components are kept so that "/a", "a//b" and "a/" are refused below; "x/y/a.png" gives
    // the folders x and y and the name a.png.
    std::vector<std::string> components = splitKeepingEmpty(relativePath, '/');
    // A plan is a plain value; a path in it must not leave the staging folder.
    for (const std::string& component : components)
        if (component.empty() || component == "." || component == "..") fail(kPathEscapes);
    const std::string name = components.back();
    components.pop_back();
    const UniqueFd folder = openFolders(stagingFd, components);
    writeFileNoOverwriteAt(folder.get(), name, bytes, 0600);
}

} // namespace

void ReportStore::exportReport(const ReportExportPlan& plan, const fs::path& to) const {
    if (plan.capturePath != captureURL_.string()) fail(kDifferentCapture);
    if (hasNulByte(to.string())) throw posixError(EINVAL, "path holds a NUL byte");

    const fs::path destination = fs::absolute(to).lexically_normal();
    const std::string last = destination.filename().string();
    // Links in the parent's path are resolved and accepted; the last name is left unresolved, so
    // even a dangling link there counts as existing.
    const fs::path parent = resolvedOrSelf(destination.parent_path());
    const fs::path target = parent / last;
    if (last.empty() || last == "." || last == ".." || itemTypeNoFollow(target) != ItemType::missing)
        fail(kDestinationExists);
    if (!S_ISDIR(statNoFollow(parent).st_mode)) fail(kParentNotDirectory);

    const UniqueFd parentFd = openNoFollow(parent, O_RDONLY | O_DIRECTORY);
    const std::string stagingName = ".zelvor-export-" + options_.makeUuid().string();
    createDirectoryAt(parentFd.get(), stagingName, 0700);
    // The guard starts after the folder was created, so a failed creation deletes nothing.
    StagingFolder staging(parent / stagingName);
    {
        const UniqueFd stagingFd = openNoFollowAt(parentFd.get(), stagingName, O_RDONLY | O_DIRECTORY);
        for (const auto& [relativePath, bytes] : plan.files) writePlannedFile(stagingFd.get(), relativePath, bytes);
    }
    // Refuses a destination that appeared after the earlier check. The guard is released only
    // afterwards, so a failed move still removes the staging folder.
    moveNoReplaceAt(parentFd.get(), stagingName, parentFd.get(), last);
    staging.markMoved();
}

} // namespace zelvor
