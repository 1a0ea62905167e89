/*
 * Builds the report input of a capture for a chosen interval and note. prepare() checks the
 * request, reads and hashes the capture, and returns an existing report input when it matches
 * exactly. Otherwise it writes the clip, the rebased manifest, the note and the selection record
 * into a staging folder and moves that folder into place. SourceState carries what was read at the
 * start through these steps, so that the capture can be compared with it again just before the
 * move.
 */
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"

#include <cmath>

namespace zelvor {

namespace fs = std::filesystem;
using Kind = CaptureReviewError::Kind;
using Preparation = CaptureReviewPreparation;
using namespace reportinput;

namespace {

// Applies to the recording itself; the chosen interval has its own minimum, checked separately.
constexpr double kMinimumClipSeconds = 0.5;
// In seconds: on a 10 s clip an end of 10.0000005 is accepted and becomes 10, while 10.00001 is
// refused.
constexpr double kEndTolerance = 0.000001;
constexpr mode_t kStagingMode = 0700;

// What prepare() reads of the capture before it writes anything, kept to the end.
struct SourceState {
    // The text is kept beside the parsed form because the digest and the later comparison in
    // recheckSource() work on exact bytes, which encoding the JSON again might not reproduce.
    std::string manifestBytes;
    Json manifest;
    std::string captureId;
    std::string videoDigest;
    std::string manifestDigest;
    double duration = 0;
    // The requested end after applyDuration() has limited it to the duration. Later steps use this
    // value, not the caller's argument.
    double end = 0;
};

// Removes the staging folder on every way out; after the final rename there
// is nothing left to remove.
class StagingFolder {
public:
    // If creating the folder throws, the destructor does not run, so a folder that this object did
    // not create is not removed.
    explicit StagingFolder(fs::path path) : path_(std::move(path)) { createDirectory(path_, kStagingMode); }
    ~StagingFolder() { removeTree(path_); }
    // A copy would remove the folder while the other object still uses it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path file(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

void notify(const Preparation::StepObserver& observer, Preparation::Step step) {
    if (observer) observer(step);
}

// The finiteness tests are needed because a NaN makes the later comparisons false and would slip
// through them. A note for which utf16Length() gives no length is refused like one that is too
// long.
void checkRequest(double startSeconds, double endSeconds, const std::string& context) {
    const auto units = utf16Length(context);
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds) || startSeconds < 0 ||
        endSeconds - startSeconds < Preparation::minimumIntervalSeconds || !units ||
        *units > Preparation::maximumContextUnits)
        throw CaptureReviewError(Kind::invalidSelection);
}

// Shared by the first read and the recheck, so both apply the same size limits.
std::string readCaptureManifest(const fs::path& directory) {
    return readGuarded(directory / Preparation::manifestName, 1, Preparation::maximumManifestBytes,
                       Kind::invalidRecording);
}

SourceState readSource(const fs::path& directory, const IsCancelled& isCancelled) {
    SourceState source;
    source.manifestBytes = readCaptureManifest(directory);
    source.manifest = Preparation::manifestObject(source.manifestBytes);
    // Cannot fail here: manifestObject() has already required captureId to be a string in UUID
    // form.
    source.captureId = source.manifest.at("captureId").get<std::string>();
    source.videoDigest = Preparation::hashFile(directory / Preparation::clipName, isCancelled);
    source.manifestDigest = sha256Hex(source.manifestBytes);
    return source;
}

// The clip's duration bounds the request; the end beyond it by rounding only
// is pulled back to it, and what is left must still be an interval the
// folder's readers accept.
void applyDuration(SourceState& source, const ClipReader& clip, double startSeconds, double endSeconds) {
    source.duration = clip.durationSeconds();
    // The upper limit also guards the later steps, since validation of the finished folder refuses
    // a longer source duration.
    if (!std::isfinite(source.duration) || source.duration < kMinimumClipSeconds ||
        source.duration > MediaLimits::maximumDurationSeconds || endSeconds > source.duration + kEndTolerance)
        throw CaptureReviewError(Kind::invalidSelection);
    source.end = std::min(endSeconds, source.duration);
    // checkRequest() measured the interval with the end as given. Pulling the end back can take an
    // interval that was just long enough below the minimum, so it is measured again.
    if (source.end - startSeconds < Preparation::minimumIntervalSeconds)
        throw CaptureReviewError(Kind::invalidSelection);
}

// An existing report input is reused only when it is exactly this request on
// this state of the recording.
bool matchesRequest(const Preparation::Selection& existing, const SourceState& source, double startSeconds,
                    const std::string& context) {
    // The end is compared with the limited value because that is what the record stores: a request
    // for 10.0000005 on a 10 s clip matches a record that says 10. The digests make a changed
    // clip, manifest or note count as a different request.
    return existing.captureID == source.captureId && existing.startSeconds == startSeconds &&
           existing.endSeconds == source.end && existing.sourceVideoSHA256 == source.videoDigest &&
           existing.sourceManifestSHA256 == source.manifestDigest && existing.contextSHA256 == sha256Hex(context);
}

Preparation::ExportResult writeVideo(const fs::path& directory, ClipReader& clip, const SourceState& source,
                                     double startSeconds, const StagingFolder& staging,
                                     const IsCancelled& isCancelled) {
    const fs::path destination = staging.file(Preparation::clipName);
    // Exact comparison works because std::min in applyDuration() returns the duration itself once
    // the end reaches it. A whole clip is then copied byte for byte instead of being encoded
    // again.
    const bool wholeClip = startSeconds == 0 && source.end == source.duration;
    if (!wholeClip) return Preparation::exportSelection(clip, startSeconds, source.end, destination, isCancelled);
    GuardedFile original =
        openGuarded(directory / Preparation::clipName, 1, MediaLimits::maximumClipBytes, Kind::invalidRecording);
    copyIntoNewFile(original, destination, MediaLimits::maximumClipBytes, Kind::invalidRecording, isCancelled);
    // A copy has no count of written samples to compare with, so no frame count is expected; the
    // duration and the general frame limits are still checked.
    return Preparation::inspectEncodedVideo(destination, source.duration, std::nullopt, isCancelled);
}

// The capture's manifest rewritten for the interval; every key not named
// here stays as the capture wrote it.
std::string rebasedManifest(const SourceState& source, double startSeconds, const Preparation::ExportResult& video) {
    // Changes go to the copy while lookups stay on the original, so the iterators found below
    // remain valid as keys are added.
    Json manifest = source.manifest;
    const Json& original = source.manifest;
    manifest["requestedSeconds"] = source.end - startSeconds;
    manifest["actualSeconds"] = video.durationSeconds;
    manifest["encodedFrameCount"] = video.frameCount;
    manifest["bufferedBytes"] = video.byteCount;
    const auto ended = original.find("endedBeforeTriggerSeconds");
    const double endedBefore = ended != original.end() && ended->is_number() ? ended->get<double>() : 0.0;
    // Cutting the tail moves the end further from the trigger. With a 60 s clip cut at 45 s and an
    // original value of 2, the result is 2 + 15 = 17. A missing or non-numeric value counts as 0.
    manifest["endedBeforeTriggerSeconds"] = endedBefore + (source.duration - source.end);
    manifest["selection"] = Preparation::rebasedSelectionDescription;
    const auto gaps = original.find("gaps");
    // Without a gaps key an empty array is written; a gaps value that is not an array is refused.
    manifest["gaps"] = Preparation::rebasedGaps(gaps != original.end() ? &*gaps : nullptr, startSeconds, source.end);
    // Diagnostics that are not an object stay as they are, whereas an object must pass the checks
    // of rebasedDiagnostics() or the preparation fails.
    if (const auto diagnostics = original.find("diagnostics");
        diagnostics != original.end() && diagnostics->is_object())
        manifest["diagnostics"] = Preparation::rebasedDiagnostics(*diagnostics, startSeconds, source.end);

    std::string bytes = encodeJson(manifest, JsonStyle::pretty);
    // Validation reads the manifest with this same limit, so a larger one would produce a report
    // input that could not be opened again.
    if (static_cast<std::int64_t>(bytes.size()) > Preparation::maximumManifestBytes)
        throw CaptureReviewError(Kind::invalidRecording);
    return bytes;
}

// The two source digests describe the capture's own files and serve to recognise a repeated
// request; the other three describe the files inside the report input and serve to validate it.
Preparation::Selection selectionRecord(const SourceState& source, double startSeconds, const std::string& videoDigest,
                                       const std::string& manifestBytes, const std::string& context) {
    Preparation::Selection selection;
    selection.v = 1;
    selection.captureID = source.captureId;
    selection.startSeconds = startSeconds;
    selection.endSeconds = source.end;
    selection.sourceDurationSeconds = source.duration;
    selection.sourceVideoSHA256 = source.videoDigest;
    selection.sourceManifestSHA256 = source.manifestDigest;
    selection.videoSHA256 = videoDigest;
    selection.manifestSHA256 = sha256Hex(manifestBytes);
    selection.contextSHA256 = sha256Hex(context);
    // editingAllowed() requires this to be true, so a record without it cannot be discarded.
    selection.permitsPreflightEditing = true;
    return selection;
}

// The capture's clip and manifest must still be what was read at the start.
void recheckSource(const fs::path& directory, const SourceState& source, const IsCancelled& isCancelled) {
    // The clip is compared by digest because it may be large, the manifest by its full text, which
    // is still in memory.
    if (Preparation::hashFile(directory / Preparation::clipName, isCancelled) != source.videoDigest)
        throw CaptureReviewError(Kind::recordingChanged);
    if (readCaptureManifest(directory) != source.manifestBytes) throw CaptureReviewError(Kind::recordingChanged);
}

} // namespace

// Returns the path of the report input, new or reused. Observers see the steps in the order
// sourceRead, stagingCreated, videoWritten, filesWritten; when an existing report input is found,
// only the first is reported.
fs::path CaptureReviewPreparation::prepare(const fs::path& directory, double startSeconds, double endSeconds,
                                           const std::string& context, const IsCancelled& isCancelled,
                                           const StepObserver& observer) {
    throwIfCancelled(isCancelled);
    checkRequest(startSeconds, endSeconds, context);
    validateDirectory(directory);
    SourceState source = readSource(directory, isCancelled);
    ClipReader clip(directory / clipName);
    applyDuration(source, clip, startSeconds, endSeconds);
    notify(observer, Step::sourceRead);

    const fs::path reportInput = directory / reportInputName;
    if (entryExists(reportInput)) {
        // Validation comes before the comparison, so a damaged report input is reported as
        // invalidPreparedCapture and not as alreadyPrepared.
        const Selection existing = validatedSelection(reportInput, isCancelled);
        if (matchesRequest(existing, source, startSeconds, context)) return reportInput;
        throw CaptureReviewError(Kind::alreadyPrepared);
    }

    // Placed inside the capture folder so that the closing move stays within one directory; the
    // random name keeps separate attempts apart.
    const StagingFolder staging(directory / (".report-input-" + Uuid::random().lowercaseString()));
    notify(observer, Step::stagingCreated);
    const ExportResult video = writeVideo(directory, clip, source, startSeconds, staging, isCancelled);
    notify(observer, Step::videoWritten);

    throwIfCancelled(isCancelled);
    const std::string manifestBytes = rebasedManifest(source, startSeconds, video);
    writeNewFile(staging.file(manifestName), manifestBytes);
    writeNewFile(staging.file(contextName), context);
    // Hashed from the staged file, so the digest describes what was really written, whether copied
    // or encoded.
    const std::string videoDigest = hashFile(staging.file(clipName), isCancelled);
    const Selection selection = selectionRecord(source, startSeconds, videoDigest, manifestBytes, context);
    // Written after the others because it holds their digests.
    writeNewFile(staging.file(selectionName), selection.encoded());
    notify(observer, Step::filesWritten);

    // Done as late as possible, so that a change made to the capture during a long export is
    // noticed before the result becomes visible.
    recheckSource(directory, source, isCancelled);
    throwIfCancelled(isCancelled);
    // Until this move a failure leaves no report input behind, and afterwards the folder appears
    // with its four files complete.
    moveDirectoryIntoPlace(staging.path(), reportInput);
    return reportInput;
}

} // namespace zelvor
