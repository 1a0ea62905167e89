/*
 * Submits a capture folder as a report: gather the input, prepare the video, create the report,
 * then upload its files and complete it. Disk reading, hashing and decoding run on the preparation
 * executor, while the client's own state is touched only after hopping back to the client's
 * executor. The session generation taken at the start is compared again after the long waits, so
 * work begun under one session does not carry on under another. The link to the report is saved
 * once the creation answer has been checked, and again with the final status after the upload.
 */
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"

#include "ZelvorHosted/Requests/ServiceJson.hpp"
#include "ZelvorHosted/Video/HostedVideoPreparation.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

using Kind = HostedServiceError::Kind;
using Preparation = CaptureReviewPreparation;
using hosted::invalidResponse;

[[noreturn]] void invalidCapture() { throw HostedServiceError(Kind::invalidCapture); }

// The service's answer to the creation of a report.
struct Created {
    std::string reportID;
    std::string reportURL;
    std::string status;
    std::vector<HostedUploadGrant> grants;
};

// The returned function looks at the cancellation state each time it is called, so long validation
// can stop midway.
IsCancelled taskCancellation() {
    return [] { return isCancelled(); };
}

// A small file of the input folder, read through one descriptor opened
// without following a link and checked to be a regular file within the cap
// (also while it is read). A missing file's error passes through; any other
// item, or one too large, is a capture we cannot read.
std::string readInputFile(const fs::path& path, std::int64_t minimum, std::int64_t maximum) {
    try {
        // The error kind passed here does not reach the caller, since every CaptureReviewError
        // becomes invalidCapture below.
        return reportinput::readGuarded(path, minimum, maximum, CaptureReviewError::Kind::invalidRecording);
    } catch (const CaptureReviewError&) {
        invalidCapture();
    }
}

std::string readNote(const fs::path& folder) {
    // A minimum of 0 lets an empty note through. The byte cap bounds the read; the length in
    // UTF-16 units is checked separately by checkNoteLength.
    std::string note = readInputFile(folder / Preparation::contextName, 0, HostedSubmission::maximumNoteBytes);
    // No length means the bytes are not UTF-8, which is reported as a POSIX error and not as
    // invalidCapture.
    if (!reportinput::utf16Length(note)) throw posixError(EILSEQ, "Reading the note as UTF-8");
    return note;
}

// Counts UTF-16 units, so a character outside the basic plane takes four UTF-8 bytes but counts as
// 2. Exactly the maximum is accepted.
void checkNoteLength(const std::string& note) {
    const auto units = reportinput::utf16Length(note);
    if (!units || *units > HostedSubmission::maximumNoteUnits) invalidCapture();
}

// The manifest as an object with "v" 1 and a UUID "captureId"; a parse error passes through.
Json readManifest(const fs::path& folder) {
    // The minimum of 1 refuses an empty manifest before it is parsed.
    const std::string bytes =
        readInputFile(folder / Preparation::manifestName, 1, HostedSubmission::maximumManifestBytes);
    try {
        return Preparation::manifestObject(bytes);
    } catch (const CaptureReviewError&) {
        invalidCapture();
    }
}

// The prepared report input when the capture has one, else the capture itself with the given note.
HostedSubmissionInput gatherInput(const fs::path& directory, std::string intent) {
    std::optional<Preparation::Selection> selection;
    try {
        selection = Preparation::preparedSelection(directory, taskCancellation());
    } catch (const PreparationCancelled&) {
        // Turned into the client's own cancellation error, so a cancelled submission is not taken
        // for a bad capture.
        throw CancellationError();
    }
    HostedSubmissionInput input;
    input.folder = selection ? directory / Preparation::reportInputName : directory;
    // A prepared input brings its own note and the intent passed in is ignored; otherwise the
    // intent is the note. Both go through the same length check.
    input.note = selection ? readNote(input.folder) : std::move(intent);
    checkNoteLength(input.note);
    input.manifest = readManifest(input.folder);
    input.captureID = input.manifest.at("captureId").get<std::string>();
    return input;
}

// Must run before createBody and uploadCapture, which index anchors 0 and 1 unchecked. The limit
// covers all three files together: a clip of 10 bytes with frames of 2 and 3 counts as 15.
void checkPreparation(const HostedPreparedVideo& video) {
    if (video.anchors.size() != 2) invalidCapture();
    const std::int64_t total = video.clipBytes + static_cast<std::int64_t>(video.anchors[0].data.size()) +
                               static_cast<std::int64_t>(video.anchors[1].data.size());
    if (total > HostedSubmission::maximumUploadBytes) throw HostedServiceError(Kind::inputTooLarge);
}

// Declares the size and SHA-256 of each file before any is sent. The same prepared video later
// supplies the upload bodies, so what is announced and what is sent have one source.
std::string createBody(const HostedSubmissionInput& input, const HostedPreparedVideo& video) {
    const HostedVideoAnchor& first = video.anchors[0];
    const HostedVideoAnchor& final = video.anchors[1];
    Json body = Json::object();
    body["captureId"] = input.captureID;
    body["durationSeconds"] = video.durationSeconds;
    body["videoBytes"] = video.clipBytes;
    body["firstFrameBytes"] = static_cast<std::int64_t>(first.data.size());
    body["finalFrameBytes"] = static_cast<std::int64_t>(final.data.size());
    body["videoSHA256"] = video.clipSHA256;
    body["firstFrameSHA256"] = first.sha256();
    body["finalFrameSHA256"] = final.sha256();
    body["firstFrameTimestampSeconds"] = first.timestampSeconds;
    body["finalFrameTimestampSeconds"] = final.timestampSeconds;
    body["firstFrameIndex"] = first.frameIndex;
    body["finalFrameIndex"] = final.frameIndex;
    body["manifest"] = input.manifest;
    body["intent"] = input.note;
    return encodeJson(body);
}

// Checks only that the fields are there and have the right types; the status, address and grants
// are judged by submitCapture.
Created decodeCreated(std::string_view body) {
    const Json answer = hosted::decodeAnswer(body);
    Created created;
    created.reportID = hosted::requiredString(answer, "reportId");
    created.reportURL = hosted::requiredString(answer, "reportUrl");
    created.status = hosted::requiredString(answer, "status");
    for (const Json& element : hosted::requiredArray(answer, "uploads"))
        created.grants.push_back(HostedUploadGrant::decode(element));
    return created;
}

// Only a report still waiting for its files may grant uploads, each kind once.
void checkGrants(const Created& created) {
    // No grants at all is valid, even for a report that is still uploading.
    if (created.status != "uploading" && !created.grants.empty()) invalidResponse();
    std::set<std::string> kinds;
    for (const HostedUploadGrant& grant : created.grants)
        kinds.insert(grant.kind);
    // The set drops repeats, so two "video" grants leave 1 kind for 2 grants and the answer is
    // refused.
    if (kinds.size() != created.grants.size() || created.grants.size() > HostedSubmission::maximumGrants)
        invalidResponse();
}

void send(const HostedServiceClient::ProgressHandler& onProgress, std::string_view text) {
    if (onProgress) onProgress(std::string(text));
}

// The clip to stream, opened without following a link; a clip that cannot
// be opened is an upload that failed.
std::shared_ptr<const UniqueFd> openUploadClip(const fs::path& clip) {
    try {
        // O_NONBLOCK keeps the open from hanging on a FIFO. The type is then read from the
        // descriptor and not the path, so the item checked is the very one that will be streamed.
        auto fd = std::make_shared<UniqueFd>(openNoFollow(clip, O_RDONLY | O_NONBLOCK));
        if (!S_ISREG(statOf(fd->get()).st_mode)) throw HostedServiceError(Kind::uploadFailed);
        return fd;
    } catch (const PlatformError&) {
        throw HostedServiceError(Kind::uploadFailed);
    }
}

bool grantsVideo(const std::vector<HostedUploadRequest>& uploads) {
    return std::any_of(uploads.begin(), uploads.end(), [](const auto& upload) { return upload.kind == "video"; });
}

} // namespace

// Reuses the cached preparation if it still fits the clip, else prepares anew. The cache is copied
// before the hop because the member belongs to the client's executor; storing the result is left
// to the caller.
Task<HostedPreparedVideo> HostedServiceClient::preparedVideo(fs::path clip) {
    // Telling whether the cached one still holds hashes the clip again: off the client's executor too.
    const std::optional<HostedPreparedVideo> cached = preparedVideoCache_;
    co_await preparationExecutor_.hop();
    std::optional<HostedPreparedVideo> prepared;
    std::exception_ptr failure;
    try {
        if (cached) prepared = HostedVideoPreparation::reusable(*cached, clip);
        if (!prepared) prepared = HostedVideoPreparation::prepare(clip, preparationObserver_);
    } catch (...) {
        // Kept instead of thrown at once, because co_await is not allowed in a handler and the
        // caller must resume on the client's executor after a failure too.
        failure = std::current_exception();
    }
    co_await executor_.hop();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*prepared);
}

// Follows the same pattern as preparedVideo: work on the preparation executor, hold any failure,
// hop back, then rethrow or return.
Task<HostedSubmissionInput> HostedServiceClient::submissionInput(fs::path directory, std::string intent) {
    // Validating a prepared input hashes its files.
    co_await preparationExecutor_.hop();
    std::optional<HostedSubmissionInput> input;
    std::exception_ptr failure;
    try {
        input = gatherInput(directory, std::move(intent));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await executor_.hop();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*input);
}

// Everything local is read and checked before the service hears of the capture, and the whole
// creation answer is checked before the link is saved. A failure before the save leaves no new
// link, while one after it leaves a link to the created report.
Task<HostedCaptureLink> HostedServiceClient::submitCapture(fs::path directory, std::string intent,
                                                           CreatedHandler onCreated, ProgressHandler onProgress) {
    co_await executor_.hop();
    Task<std::string> bearing = activeBearer();
    const std::string bearer = co_await bearing;
    // Held for the whole submission along with the bearer, so later steps use this token and are
    // compared against this session.
    const Uuid generation = sessionGeneration_;
    Task<HostedSubmissionInput> reading = submissionInput(directory, std::move(intent));
    const HostedSubmissionInput input = co_await reading;

    send(onProgress, HostedSubmission::preparingProgress);
    Task<HostedPreparedVideo> preparing = preparedVideo(input.folder / Preparation::clipName);
    HostedPreparedVideo video = co_await preparing;
    // Preparation can take long; a session renewed meanwhile stops here, before the cache is
    // written or a report is created.
    checkGeneration(generation);
    // Cached before its checks: a retry of a clip that fails them fails them again without decoding.
    preparedVideoCache_ = video;
    checkPreparation(video);

    std::string body = createBody(input, video);
    send(onProgress, HostedSubmission::uploadingProgress);
    // The folder is validated again just before the first write into it, since preparing the video
    // left time for it to change.
    Preparation::validateDirectory(directory);
    // On disk before the request goes out, so an interruption while waiting for the answer still
    // leaves a trace that creation was begun. If the marker cannot be written, nothing is sent.
    writeFileAtomically(directory / HostedSubmission::startedMarkerName, HostedSubmission::startedMarkerBytes);
    Task<std::string> creating = requestData(std::string(HostedSubmission::createPath), "POST", std::move(body), bearer);
    const std::string answer = co_await creating;
    const Created created = decodeCreated(answer);
    checkGeneration(generation);
    if (!isHostedReportStatus(created.status)) invalidResponse();
    HostedCaptureLink link{input.captureID, created.reportID, configuration_.baseURL(),
                           validatedReportURL(created.reportURL, created.reportID), created.status, std::nullopt};
    checkGrants(created);
    std::vector<HostedUploadRequest> uploads;
    // All grants become requests before the link is saved, so a grant refused here stops the
    // submission with no link and no upload begun.
    for (const HostedUploadGrant& grant : created.grants)
        uploads.push_back(uploadRequest(grant));
    // The last stop before the link is written; cancelling here leaves the started marker but no
    // new link.
    checkCancellation();
    link.save(directory);

    // The link is already on disk when the handler hears of it, and uploading waits until the
    // announcement has settled.
    if (onCreated) {
        Task<> announcing = onCreated(link);
        co_await announcing.settled();
    }
    checkGeneration(generation);
    // A report in any other status expects no files, and checkGrants has made sure that it granted
    // none, so the link is already complete.
    if (link.status != "uploading") co_return link;
    Task<HostedCaptureLink> uploading = uploadCapture(std::move(uploads), std::move(video), std::move(link),
                                                      std::move(directory), bearer, generation, onProgress);
    co_return co_await uploading;
}

// Expects a video that passed checkPreparation, since both anchors are indexed here. Returns the
// link with the status the completion gave.
Task<HostedCaptureLink> HostedServiceClient::uploadCapture(std::vector<HostedUploadRequest> uploads,
                                                           HostedPreparedVideo video, HostedCaptureLink link,
                                                           fs::path directory, std::string bearer, Uuid generation,
                                                           ProgressHandler onProgress) {
    HostedUploadBodies bodies;
    // The clip is opened only when the service asked for it; a report that grants just frames goes
    // through even if the clip can no longer be opened. The frames are already in memory and are
    // handed over either way.
    if (grantsVideo(uploads)) {
        checkGeneration(generation);
        bodies.video = openUploadClip(video.clipURL);
        // Size and hash come from the preparation and are not measured again, so they equal the
        // values declared in createBody.
        bodies.videoBytes = video.clipBytes;
        bodies.videoSHA256 = video.clipSHA256;
    }
    bodies.firstFrame = video.anchors[0].data;
    bodies.finalFrame = video.anchors[1].data;
    Task<HostedCompletion> completing =
        uploadAndComplete(std::move(uploads), std::move(bodies), link.reportID, link.reportURL, bearer, generation);
    const HostedCompletion completion = co_await completing;
    // Replaces the status from creation and saves the link a second time. If the upload throws,
    // this is not reached and the link saved earlier keeps its "uploading" status.
    link.status = completion.status;
    link.save(directory);
    send(onProgress, HostedSubmission::writingProgress);
    co_return link;
}

} // namespace zelvor
