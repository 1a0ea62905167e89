#pragma once
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorReportInput/CaptureReviewError.hpp"
#include "ZelvorReportInput/PreparationCancellation.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

class ClipReader;

// Prepares, re-validates and discards the report-input/ folder of a capture
// directory: the clip of a chosen interval, the manifest rebased to it, the
// user's note and a selection record binding the four files by SHA-256.
// Nothing is kept between calls; every read validates from scratch. The
// operations touch only files and may run on any thread (never the UI's).
struct CaptureReviewPreparation {
    CaptureReviewPreparation() = delete;

    static constexpr std::string_view reportInputName = "report-input";
    static constexpr std::string_view clipName = "clip.mp4";
    static constexpr std::string_view manifestName = "manifest.json";
    static constexpr std::string_view contextName = "intent.txt";
    static constexpr std::string_view selectionName = "review-selection.json";
    static constexpr std::string_view submissionStartedName = "hosted-submission-started.json";
    static constexpr std::string_view hostedRecordName = "hosted.json";

    static constexpr std::int64_t maximumSelectionBytes = 8'192;
    static constexpr std::int64_t maximumManifestBytes = 32'768;
    static constexpr std::int64_t maximumContextBytes = 32'000;
    static constexpr std::int64_t maximumContextUnits = 2'000; // UTF-16 code units
    static constexpr double minimumIntervalSeconds = 0.499999;

    static constexpr std::string_view rebasedSelectionDescription =
        "User-selected interval from the saved recording. Video and diagnostic times are relative to this "
        "selection; the original recording remains on this computer.";

    // review-selection.json. Written compactly with its keys in this order;
    // read with every key but permitsPreflightEditing required.
    struct Selection {
        std::int64_t v = 1;
        std::string captureID;
        double startSeconds = 0;
        double endSeconds = 0;
        double sourceDurationSeconds = 0;
        std::string sourceVideoSHA256;
        std::string sourceManifestSHA256;
        std::string videoSHA256;
        std::string manifestSHA256;
        std::string contextSHA256;
        // Absent in older records, which may not be revised.
        std::optional<bool> permitsPreflightEditing;

        std::string encoded() const;
        // Throws JsonError when the text is not one object with the required keys and types.
        static Selection decode(std::string_view text);

        friend bool operator==(const Selection&, const Selection&) = default;
    };

    // A clip written for a report input, measured on the written file.
    struct ExportResult {
        double durationSeconds = 0;
        std::int64_t frameCount = 0;
        std::int64_t byteCount = 0;
    };

    // Points of prepare() a test can step in at.
    enum class Step { sourceRead, stagingCreated, videoWritten, filesWritten };
    using StepObserver = std::function<void(Step)>;

    // --- reading and validation ---

    // Throws invalidRecording unless the path names a directory itself (not a
    // link to one); a failure to read the item's metadata passes through.
    static void validateDirectory(const std::filesystem::path& directory);
    // The manifest as a JSON object; invalidRecording unless "v" is the
    // integer 1 and "captureId" a UUID string. A parse error passes through.
    static Json manifestObject(std::string_view bytes);
    // SHA-256 (lower-case hex) of a regular file of 1 byte to 128 MiB, read in
    // 1 MiB chunks; invalidRecording for any other item or a file growing past the cap.
    static std::string hashFile(const std::filesystem::path& file, const IsCancelled& isCancelled = {});
    // Whether any item (a dangling link included) is at the path.
    static bool entryExists(const std::filesystem::path& path);
    // The record of a report-input/ folder once every file checks out;
    // invalidPreparedCapture otherwise (cancellation passes through).
    static Selection validatedSelection(const std::filesystem::path& reportInput, const IsCancelled& isCancelled = {});
    // The capture's validated selection, or none without report-input/.
    static std::optional<Selection> preparedSelection(const std::filesystem::path& directory,
                                                      const IsCancelled& isCancelled = {});
    // Whether a prepared selection may still be revised: its record allows it
    // and no hosted submission has started.
    static bool editingAllowed(const std::filesystem::path& directory, const Selection& selection);
    // Removes an unsubmitted report-input/; alreadyPrepared when there is none
    // or it may no longer be revised. The folder is first renamed aside under
    // a hidden name, so once this returns there is no report-input/ even if
    // part of it could not be removed; such remains go with a later discard.
    static void discardUnsubmittedSelection(const std::filesystem::path& directory,
                                            const IsCancelled& isCancelled = {});

    // --- rebasing the manifest to an interval [start, end) of the clip ---

    // The gaps overlapping the interval, clipped and shifted to it; a null
    // pointer stands for a manifest without "gaps".
    static Json rebasedGaps(const Json* gaps, double start, double end);
    // The diagnostics object with each channel cut to the state at the
    // interval's start plus the changes inside it, shifted to it.
    static Json rebasedDiagnostics(const Json& diagnostics, double start, double end);

    // --- the media steps of prepare() ---

    // Re-encodes the frames on screen during [start, end) of the source into a
    // new H.264 MPEG-4 file whose time starts at 0, then inspects it.
    static ExportResult exportSelection(ClipReader& source, double start, double end,
                                        const std::filesystem::path& destination, const IsCancelled& isCancelled = {});
    // Measures a written clip and checks its duration (within 0.002 s) and,
    // when given, its frame count.
    static ExportResult inspectEncodedVideo(const std::filesystem::path& file, double expectedDuration,
                                            std::optional<std::int64_t> expectedFrames,
                                            const IsCancelled& isCancelled = {});

    // --- preparation ---

    // Builds report-input/ for the interval and the note through a private
    // staging folder and one rename, or returns an identical existing one
    // without writing anything. Returns the path of report-input/.
    static std::filesystem::path prepare(const std::filesystem::path& directory, double startSeconds, double endSeconds,
                                         const std::string& context, const IsCancelled& isCancelled = {},
                                         const StepObserver& observer = {});
};

} // namespace zelvor
