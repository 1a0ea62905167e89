#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorReports/ReportExportPlan.hpp"

#include <filesystem>

namespace zelvor {

// The zip package in which a report leaves the application: the portable
// export of the report with its self-contained page, packed with the export
// folder as the archive's one top entry.
//
//   <share root>/Zelvornic-share-<UUID>/             0700, the share folder
//       Zelvornic report/                            the portable export
//           index.html                               0600, the page of report.md
//       Zelvornic report.zip                         0600, the clip stored, the rest deflated
//
// The share root is a private folder of the user's cache, not a shared
// temporary folder, so no other user can see or swap what is packed there.
class SharePackage {
public:
    SharePackage() = delete;

    static constexpr const char* kFolderPrefix = "Zelvornic-share-";
    static constexpr const char* kReportFolder = "Zelvornic report";
    static constexpr const char* kArchiveName = "Zelvornic report.zip";
    static constexpr const char* kPageName = "index.html";
    static constexpr const char* kPageTitle = "Zelvor report";
    static constexpr const char* kErrorDomain = "Sharing";
    static constexpr const char* kPackagingFailure = "Could not package the report and video.";

    // $XDG_CACHE_HOME/Zelvornic.
    static std::filesystem::path defaultShareRoot();

    // Builds the package of a report of `capture` whose export was planned
    // already, in a new share folder under `shareRoot` (made 0700 with its
    // missing parents); returns the archive. Blocking file work, for a
    // background worker. A failure after the share folder was made removes
    // it; a failure to pack throws PlatformError(kErrorDomain, 1, kPackagingFailure).
    static std::filesystem::path makePackage(const SavedCapture& capture, const ReportExportPlan& plan,
                                             const std::filesystem::path& shareRoot);

    // Removes every share folder under `shareRoot` (an earlier run's, left for
    // the desktop's sharing services to read); nothing else there is touched.
    static void removeShareFolders(const std::filesystem::path& shareRoot) noexcept;
};

} // namespace zelvor
