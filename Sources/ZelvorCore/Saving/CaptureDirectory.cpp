/*
 * Assembles a capture in a staging folder and publishes it by moving that folder. The expected
 * order is createStaging, then the clip and writeManifest into the staging paths, then commit,
 * with discard to abandon the attempt instead. Both folder names derive from the root and id fixed
 * at construction, so the move stays under one root and no step has to pass paths to the next.
 */
#include "ZelvorCore/Saving/CaptureDirectory.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <cerrno>
#include <ctime>
#include <numeric>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace zelvor {

namespace {

// Creates every missing folder down to `folder`, each with `mode`. A folder
// that appears meanwhile is fine as long as it is a folder.
void createMissingFolders(const fs::path& folder, mode_t mode) {
    // Collected from the deepest folder upwards and created in reverse, since a folder needs its
    // parent first: for /a/b/c with only /a present, /a/b is made before /a/b/c.
    std::vector<fs::path> missing;
    for (fs::path path = folder; !path.empty(); path = path.parent_path()) {
        std::error_code error;
        if (fs::exists(path, error) || error) break;
        missing.push_back(path);
        // A filesystem root is its own parent, so without this stop the walk could repeat forever.
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        try {
            createDirectory(*it, mode);
        } catch (const PlatformError& error) {
            std::error_code ignored;
            if (error.info().code != EEXIST || !fs::is_directory(*it, ignored)) throw;
        }
    }
}

} // namespace

std::string formatCaptureTime(std::chrono::system_clock::time_point time) {
    // Floored explicitly because to_time_t may round or truncate a fraction: 12:00:00.9 is written
    // as 12:00:00.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

CaptureDirectory CaptureDirectory::make(fs::path root, FileCalls calls) {
    return CaptureDirectory(std::move(root), Uuid::random().lowercaseString(), std::move(calls));
}

CaptureDirectory::CaptureDirectory(fs::path root, std::string id, FileCalls calls)
    : root_(std::move(root)), id_(std::move(id)), calls_(std::move(calls)) {}

fs::path CaptureDirectory::stagingDirectory() const { return root_ / ("." + id_ + ".partial"); }

fs::path CaptureDirectory::finalDirectory() const { return root_ / id_; }

fs::path CaptureDirectory::stagingClip() const { return stagingDirectory() / clipName; }

fs::path CaptureDirectory::stagingManifest() const { return stagingDirectory() / manifestName; }

void CaptureDirectory::createStaging() const {
    createMissingFolders(root_, directoryMode);
    createDirectory(stagingDirectory(), directoryMode);
}

void CaptureDirectory::writeManifest(const CaptureManifest& manifest) const {
    // Fitted first, so that every reader of the captures root accepts it.
    writeFileAtomically(stagingManifest(), manifest.fittedForReaders().encoded(), manifestMode);
}

CaptureBundle CaptureDirectory::commit() const {
    const fs::path directory = finalDirectory();
    // The manifest was flushed as it was written; the clip's writer may not have flushed it.
    syncFile(stagingClip(), calls_);
    // Once this succeeds the staging paths name nothing, so the bundle is built from the final
    // directory.
    moveDirectoryIntoPlace(stagingDirectory(), directory, calls_);
    return CaptureBundle{id_, directory, directory / clipName, directory / manifestName};
}

void CaptureDirectory::discard() const noexcept { removeTree(stagingDirectory()); }

// Only fills in a record from the snapshot and configuration; nothing reaches the disk until it is
// passed to writeManifest.
CaptureManifest CaptureDirectory::manifest(const CaptureSnapshot& snapshot, double requestedSeconds,
                                           std::chrono::system_clock::time_point capturedAt,
                                           const CaptureConfiguration& configuration) const {
    CaptureManifest manifest;
    manifest.v = 1;
    manifest.captureId = id_;
    manifest.capturedAt = formatCaptureTime(capturedAt);
    manifest.requestedSeconds = requestedSeconds;
    // Measured from the first frame, which may be a keyframe later than the requested start: a
    // first frame at 102 and an end at 130 give 28 even if 30 were requested. The empty case is
    // split off because front() needs a frame.
    manifest.actualSeconds = snapshot.frames.empty() ? 0 : snapshot.end - snapshot.frames.front().timestamp;
    manifest.endedBeforeTriggerSeconds = snapshot.endedBeforeTrigger;
    manifest.source = snapshot.source;
    manifest.gaps = snapshot.gaps;
    manifest.codec = std::string(CaptureManifest::codecH264);
    manifest.framesPerSecond = configuration.framesPerSecond;
    manifest.encodedFrameCount = static_cast<std::int64_t>(snapshot.frames.size());
    // The 64-bit start value sets the type of the running sum; a plain 0 would add up in int and
    // could not hold large clips.
    manifest.bufferedBytes =
        std::accumulate(snapshot.frames.begin(), snapshot.frames.end(), std::int64_t{0},
                        [](std::int64_t sum, const ReplayFrame<EncodedSample>& frame) { return sum + frame.byteCount; });
    manifest.selection = std::string(CaptureManifest::selectionDescription);
    manifest.networkCapture = std::string(CaptureManifest::networkCaptureDescription);
    manifest.diagnostics = snapshot.diagnostics;
    manifest.captureBackend = configuration.backend;
    return manifest;
}

} // namespace zelvor
