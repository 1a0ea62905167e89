/*
 * Builds a report's zip in a new, randomly named folder under a private root, and later clears
 * such folders by their name prefix. The order in makePackage matters: the export writes the
 * report folder, the page is made from the exported report.md, and packing comes last so that the
 * page is in the archive.
 */
#include "ZelvorApp/Sharing/SharePackage.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Files/XdgDirectories.hpp"
#include "ZelvorPlatform/Files/ZipArchive.hpp"
#include "ZelvorReports/ReportPresentation.hpp"
#include "ZelvorReports/ReportStore.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// The root itself, never through a link at its last component, and private
// whatever mode an earlier version or the user left on it.
UniqueFd openShareRoot(const fs::path& shareRoot) {
    createDirectories(shareRoot, kPrivateFolder);
    UniqueFd root = openNoFollow(shareRoot, O_RDONLY | O_DIRECTORY);
    // The mask includes the setuid, setgid and sticky bits, so 01700 is reset to 0700 as well.
    // Checking and changing through the descriptor acts on the folder that was opened, even if the
    // path is replaced meanwhile.
    if ((statOf(root.get()).st_mode & 07777) != kPrivateFolder && ::fchmod(root.get(), kPrivateFolder) != 0)
        throw posixError(errno, "chmod " + shareRoot.string());
    return root;
}

ZipArchive::Method methodFor(std::string_view relativePath) {
    // The movie is compressed already; deflating it costs time and gains nothing.
    return relativePath == SavedCapture::clipName ? ZipArchive::Method::store : ZipArchive::Method::deflate;
}

void writePage(const fs::path& reportFolder) {
    const std::string markdown = readRegularFileNoFollow(reportFolder / "report.md");
    writeFileAtomically(reportFolder / SharePackage::kPageName, ReportPresentation::html(markdown, SharePackage::kPageTitle),
                        kPrivateFile);
}

fs::path pack(const fs::path& reportFolder, const fs::path& shareFolder) {
    // The archive lies beside the report folder, not in it, so it is not packed into itself.
    const fs::path archive = shareFolder / SharePackage::kArchiveName;
    try {
        ZipArchive::packFolder(reportFolder, archive, methodFor);
    } catch (const PlatformError&) {
        // The platform's error gives way to one sentence fit for the user; other exception types
        // pass through unchanged.
        throw PlatformError(SharePackage::kErrorDomain, 1, SharePackage::kPackagingFailure);
    }
    return archive;
}

} // namespace

fs::path SharePackage::defaultShareRoot() { return cacheHome() / "Zelvornic"; }

fs::path SharePackage::makePackage(const SavedCapture& capture, const ReportExportPlan& plan, const fs::path& shareRoot) {
    const UniqueFd root = openShareRoot(shareRoot);
    const std::string name = kFolderPrefix + Uuid::random().string();
    // Still outside the try block: if this fails, there is no share folder to remove.
    createDirectoryAt(root.get(), name, kPrivateFolder);
    const fs::path shareFolder = shareRoot / name;
    try {
        const fs::path reportFolder = shareFolder / kReportFolder;
        ReportStore(capture.directory).exportReport(plan, reportFolder);
        writePage(reportFolder);
        return pack(reportFolder, shareFolder);
    } catch (...) {
        removeTree(shareFolder);
        throw;
    }
}

void SharePackage::removeShareFolders(const fs::path& shareRoot) noexcept {
    try {
        const UniqueFd root = openNoFollow(shareRoot, O_RDONLY | O_DIRECTORY);
        // The first exception ends the loop, and folders not reached by then stay for a later
        // call.
        for (const std::string& name : directoryNames(root.get()))
            if (name.starts_with(kFolderPrefix)) removeTree(shareRoot / name);
    } catch (const std::exception&) {
        // No root yet, or one that cannot be read: nothing of ours to remove.
    }
}

} // namespace zelvor
