/*
 * Checks capture folders and prepared report inputs, and discards a report input that may still be
 * changed. Validation reads the selection record first, then holds the manifest, note and clip
 * against its values and digests. preparedSelection() adds the link to the surrounding capture,
 * and discardUnsubmittedSelection() builds on it before it moves anything. The manifest, hashing
 * and existence checks are also used while a report input is being prepared.
 */
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include "ZelvorReportInput/ReportInputJson.hpp"

#include "ZelvorPlatform/Media/MediaLimits.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelvor {

namespace fs = std::filesystem;
using Kind = CaptureReviewError::Kind;
using namespace reportinput;

namespace {

// Cancellation is looked at once per chunk, so this size bounds how much is read before a cancel
// takes effect.
constexpr std::size_t kHashChunkBytes = 1'048'576;
constexpr double kDurationTolerance = 0.002;

// Accepts 36 characters with dashes at the four fixed places and hex digits of either case
// elsewhere; version bits are not looked at. The cast is needed because isxdigit() is undefined
// for negative char values.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A path can name a file here only when it is absolute and has no NUL byte.
bool isFilePath(const fs::path& path) { return !path.empty() && path.is_absolute() && !hasNulByte(path.native()); }

std::string childPath(const fs::path& directory, std::string_view name) { return directory / name; }

// Where a discarded report-input/ goes before it is removed.
constexpr std::string_view kDiscardedPrefix = ".discarded-report-input-";

// Folders of earlier discards whose removal did not finish; best effort.
void removeDiscardedLeftovers(const fs::path& directory) {
    // Names are gathered before anything is removed, because changing a directory during iteration
    // leaves it open what the iterator still sees. A read error ends the listing, and what was
    // found so far is still removed.
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().native().starts_with(kDiscardedPrefix)) leftovers.push_back(entry->path());
    for (const fs::path& leftover : leftovers) removeTree(leftover);
}

// The checks of a record's own values against the folder's manifest and note.
void checkRecordValues(const CaptureReviewPreparation::Selection& selection, const Json& manifest,
                       const std::string& context) {
    // Must be tested on its own, since comparisons with NaN are false and would let such a record
    // pass.
    const bool finite = std::isfinite(selection.startSeconds) && std::isfinite(selection.endSeconds) &&
                        std::isfinite(selection.sourceDurationSeconds);
    // Together these give 0 <= start < end <= source duration <= the longest clip allowed.
    if (selection.v != 1 || !finite || selection.startSeconds < 0 ||
        selection.endSeconds - selection.startSeconds < CaptureReviewPreparation::minimumIntervalSeconds ||
        selection.sourceDurationSeconds > MediaLimits::maximumDurationSeconds ||
        selection.endSeconds > selection.sourceDurationSeconds)
        throw CaptureReviewError(Kind::invalidPreparedCapture);

    const auto captureId = manifest.find("captureId");
    if (captureId == manifest.end() || !captureId->is_string() || captureId->get<std::string>() != selection.captureID)
        throw CaptureReviewError(Kind::invalidPreparedCapture);

    // The measured length may differ slightly from the requested one. For an interval from 5 to
    // 12, an actual length of 7.001 passes and 7.003 is refused.
    const auto actual = manifest.find("actualSeconds");
    if (actual == manifest.end() || !actual->is_number() ||
        !(std::fabs(actual->get<double>() - (selection.endSeconds - selection.startSeconds)) < kDurationTolerance))
        throw CaptureReviewError(Kind::invalidPreparedCapture);

    // The same limit that prepare() applies to a new note. The byte limit used for reading the
    // file does not replace it, because this one counts UTF-16 units.
    const auto units = utf16Length(context);
    if (!units || *units > CaptureReviewPreparation::maximumContextUnits)
        throw CaptureReviewError(Kind::invalidPreparedCapture);
}

// Throws errors of several types, which validatedSelection() turns into one kind. The small files
// are checked first and the clip is hashed last, so a bad record is found without reading the
// whole video.
CaptureReviewPreparation::Selection validateFolder(const fs::path& reportInput, const IsCancelled& isCancelled) {
    using P = CaptureReviewPreparation;
    P::validateDirectory(reportInput);
    const std::string record = readGuarded(childPath(reportInput, P::selectionName), 1, P::maximumSelectionBytes,
                                           Kind::invalidPreparedCapture);
    const P::Selection selection = P::Selection::decode(record);
    const std::string manifestBytes =
        readGuarded(childPath(reportInput, P::manifestName), 1, P::maximumManifestBytes, Kind::invalidPreparedCapture);
    const Json manifest = P::manifestObject(manifestBytes);
    // The lower bound is 0 because an empty note is valid, while the other files must hold at
    // least one byte.
    const std::string context =
        readGuarded(childPath(reportInput, P::contextName), 0, P::maximumContextBytes, Kind::invalidPreparedCapture);

    checkRecordValues(selection, manifest, context);
    if (sha256Hex(manifestBytes) != selection.manifestSHA256 || sha256Hex(context) != selection.contextSHA256)
        throw CaptureReviewError(Kind::invalidPreparedCapture);
    if (P::hashFile(childPath(reportInput, P::clipName), isCancelled) != selection.videoSHA256)
        throw CaptureReviewError(Kind::invalidPreparedCapture);
    return selection;
}

} // namespace

// lstat() does not follow a link in the last part of the path, so a link to a folder is refused. A
// folder that does not exist gives a system error, not a CaptureReviewError.
void CaptureReviewPreparation::validateDirectory(const fs::path& directory) {
    if (!isFilePath(directory)) throw CaptureReviewError(Kind::invalidRecording);
    struct ::stat st {};
    if (::lstat(directory.c_str(), &st) != 0) throw posixError(errno, "lstat " + directory.string());
    if (!S_ISDIR(st.st_mode)) throw CaptureReviewError(Kind::invalidRecording);
}

// Callers rely on this check when they read captureId without testing it again. Other keys are
// neither checked nor removed.
Json CaptureReviewPreparation::manifestObject(std::string_view bytes) {
    Json manifest = decodeJson(bytes);
    if (!manifest.is_object()) throw CaptureReviewError(Kind::invalidRecording);
    const auto version = manifest.find("v");
    const auto captureId = manifest.find("captureId");
    if (version == manifest.end() || !isIntegerOne(*version) || captureId == manifest.end() ||
        !captureId->is_string() || !isUuidText(captureId->get<std::string>()))
        throw CaptureReviewError(Kind::invalidRecording);
    return manifest;
}

// Also used for the clip inside a report input, where validatedSelection() replaces the
// invalidRecording raised here with its own kind.
std::string CaptureReviewPreparation::hashFile(const fs::path& file, const IsCancelled& isCancelled) {
    GuardedFile guarded = openGuarded(file, 1, MediaLimits::maximumClipBytes, Kind::invalidRecording);
    Sha256 digest;
    std::vector<char> chunk(kHashChunkBytes);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(guarded.fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            throw posixError(errno, "read " + file.string());
        }
        if (n == 0) break;
        throwIfCancelled(isCancelled);
        total += n;
        // A file that grows past the cap while it is read is refused like one that was too large.
        if (total > MediaLimits::maximumClipBytes) throw CaptureReviewError(Kind::invalidRecording);
        digest.update(chunk.data(), static_cast<std::size_t>(n));
    }
    return digest.finishHex();
}

bool CaptureReviewPreparation::entryExists(const fs::path& path) {
    // c_str() would end at the NUL, and a different, shorter path would be tested.
    if (hasNulByte(path.native())) throw posixError(EINVAL, "path holds a NUL byte");
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Other errors, such as a denied access, are thrown; taking them for "absent" could let a
    // caller go on as if nothing were there. A link whose target is missing counts as present.
    if (errno == ENOENT) return false;
    throw posixError(errno, "lstat " + path.string());
}

CaptureReviewPreparation::Selection CaptureReviewPreparation::validatedSelection(const fs::path& reportInput,
                                                                                 const IsCancelled& isCancelled) {
    // Whatever goes wrong inside the folder is reported as one kind. Cancellation passes through
    // unchanged, so stopping the work is not mistaken for a damaged report input.
    try {
        return validateFolder(reportInput, isCancelled);
    } catch (const PreparationCancelled&) {
        throw;
    } catch (...) {
        throw CaptureReviewError(Kind::invalidPreparedCapture);
    }
}

// An absent report input is a normal result and gives nullopt; a damaged one throws.
std::optional<CaptureReviewPreparation::Selection>
CaptureReviewPreparation::preparedSelection(const fs::path& directory, const IsCancelled& isCancelled) {
    validateDirectory(directory);
    const fs::path reportInput = directory / reportInputName;
    if (!entryExists(reportInput)) return std::nullopt;
    Selection selection = validatedSelection(reportInput, isCancelled);
    const Json manifest = manifestObject(
        readGuarded(childPath(directory, manifestName), 1, maximumManifestBytes, Kind::invalidRecording));
    // Guards against a report input that belongs to another capture. The source digests are not
    // compared here, so a later change to the recording does not show up; prepare() makes that
    // comparison.
    if (manifest.at("captureId").get<std::string>() != selection.captureID)
        throw CaptureReviewError(Kind::invalidPreparedCapture);
    return selection;
}

bool CaptureReviewPreparation::editingAllowed(const fs::path& directory, const Selection& selection) {
    // The value is optional: both unset and false fail this test.
    if (selection.permitsPreflightEditing != true) return false;
    // The presence of either entry is enough to end editing; its content is not read.
    if (entryExists(directory / submissionStartedName)) return false;
    return !entryExists(directory / hostedRecordName);
}

// Throws alreadyPrepared both when there is no selection and when editing is no longer allowed.
// The selection is fully validated first, so a damaged report input is not discarded here.
void CaptureReviewPreparation::discardUnsubmittedSelection(const fs::path& directory, const IsCancelled& isCancelled) {
    const std::optional<Selection> selection = preparedSelection(directory, isCancelled);
    if (!selection || !editingAllowed(directory, *selection)) throw CaptureReviewError(Kind::alreadyPrepared);
    // Out of the way in one rename first: a removal that stops half way then
    // leaves only a hidden folder, never a report-input/ that no longer validates.
    const fs::path aside = directory / (std::string(kDiscardedPrefix) + Uuid::random().lowercaseString());
    // The random suffix keeps this name apart from a leftover of an earlier discard.
    moveNoReplace(directory / reportInputName, aside);
    removeTree(aside);
    // Runs after the current folder has been dealt with and picks up what earlier, interrupted
    // discards left.
    removeDiscardedLeftovers(directory);
}

} // namespace zelvor
