/*
 * Builds the zip package of the shown report and hands it to a completion, which offers it to the
 * share picker or copies it to a chosen place. The checks, the saving of edits and the export plan
 * happen on the main executor; packing and copying happen on the file worker while sharing is
 * true. A shared package stays on disk for its receiver, whereas an exported one is deleted with
 * its folder once the copy has ended.
 */
#include "ZelvorApp/Sharing/ReportSharing.hpp"

#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/Sharing/SharePackage.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReports/ReportStore.hpp"

#include <exception>
#include <utility>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExportTitle = "Save report and video";
constexpr const char* kExportName = "Zelvornic-report.zip";

// An exported package may hold a private report: only its owner reads the copy.
constexpr mode_t kCopyMode = 0600;

void copyFile(const fs::path& from, const fs::path& to) {
    writeFileAtomically(to, readRegularFileNoFollow(from), kCopyMode);
}

} // namespace

ReportSharing::ReportSharing(AppState& state, fs::path shareRoot) : state_(state), shareRoot_(std::move(shareRoot)) {}

void ReportSharing::preparePackage(std::function<void(const fs::path& archive)> completion) {
    ReportEditing& editing = state_.editing();
    const std::optional<std::string> reportID = editing.selectedReportID.value();
    if (!reportID || state_.busy() || editing.showingOriginal.value()) return;
    // The edits are saved before the clip is looked at, so they are in the package.
    if (!state_.services().saveReport()) return;
    const std::optional<SavedCapture> capture = state_.selected();
    if (!capture) return;

    // Planning happens before sharing is set, so a report that cannot be exported is reported
    // without a flag to reset or a share folder to remove.
    ReportExportPlan plan;
    try {
        plan = ReportStore(capture->directory).prepareExport(*reportID);
    } catch (const std::exception& failure) {
        state_.error = std::string(kPrepareFailure) + failure.what();
        return;
    }
    // Set before the task is spawned: busy() counts this flag, so a second package or a discard
    // returns early until the work is over.
    sharing = true;
    state_.error = std::nullopt;
    packageTask = spawn(state_.main(), [lifetime = state_.lifetime(), worker = state_.fileWork(), root = shareRoot_,
                                        capture = *capture, plan = std::move(plan),
                                        completion = std::move(completion)]() mutable -> Task<> {
        std::optional<fs::path> archive;
        std::string failure;
        try {
            // The plan is moved on into the worker's job, which is why the outer lambda is
            // mutable.
            auto packing = BackgroundFileWork::run(worker, [capture, plan = std::move(plan), root] {
                return SharePackage::makePackage(capture, plan, root);
            });
            archive = co_await packing;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        AppState* self = AppState::alive(lifetime);
        if (!self) co_return;
        // Cleared before the completion runs, because copyExported sets the flag again for its own
        // copy. Clearing it afterwards would make that copy look finished while it is still
        // running.
        self->sharing().sharing = false;
        if (!archive) {
            self->error = std::string(kPrepareFailure) + failure;
            co_return;
        }
        // Called without a check, so callers must pass a function that is not empty.
        completion(*archive);
    });
}

void ReportSharing::shareReport() {
    if (!state_.canShare()) return;
    preparePackage([lifetime = state_.lifetime()](const fs::path& archive) {
        AppState* self = AppState::alive(lifetime);
        if (!self) return;
        // Once the picker has taken the archive, its folder is left in place, since the receiver
        // may read it later.
        if (self->desktop().sharePicker.share(archive)) return;
        // The focus went elsewhere meanwhile: the choice is offered on the main window.
        self->showWindow();
        if (self->desktop().sharePicker.share(archive)) return;
        // Without a window to offer the choice beside, nobody will read the package.
        self->fileWork().post([folder = archive.parent_path()] { removeTree(folder); });
        self->error = std::string(kShareUnshown);
    });
}

void ReportSharing::exportReport() {
    ReportEditing& editing = state_.editing();
    // preparePackage makes these checks too; here they keep the save panel from opening for an
    // export that would be turned down anyway.
    if (!editing.selectedReportID.value() || state_.busy() || editing.showingOriginal.value()) return;
    const std::optional<fs::path> destination =
        state_.desktop().savePanel.chooseSaveLocation(SaveRequest{kExportTitle, kExportName, "", true});
    if (!destination) return;
    preparePackage([lifetime = state_.lifetime(), destination = *destination](const fs::path& archive) {
        if (AppState* self = AppState::alive(lifetime)) self->sharing().copyExported(archive, destination);
    });
}

void ReportSharing::copyExported(const fs::path& archive, const fs::path& destination) {
    sharing = true;
    copyTask = spawn(state_.main(), [lifetime = state_.lifetime(), worker = state_.fileWork(), archive,
                                     destination]() -> Task<> {
        std::optional<std::string> failure;
        try {
            auto copying = BackgroundFileWork::run(worker, [archive, destination] {
                // The parent folder was made for this one package, so it can go whole, whether the
                // copy worked or not. The rethrow carries the copy's failure to the waiting task,
                // which shows it.
                try {
                    copyFile(archive, destination);
                } catch (...) {
                    removeTree(archive.parent_path());
                    throw;
                }
                removeTree(archive.parent_path());
            });
            co_await copying;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        AppState* self = AppState::alive(lifetime);
        if (!self) co_return;
        self->sharing().sharing = false;
        if (failure)
            self->error = std::string(kCopyFailure) + *failure;
        else
            self->message = kExported;
    });
}

void ReportSharing::removeLeftoverPackages() {
    // This takes every share folder under the root, one still in use included, so it belongs
    // before the first package of a run.
    state_.fileWork().post([root = shareRoot_] { SharePackage::removeShareFolders(root); });
}

} // namespace zelvor
