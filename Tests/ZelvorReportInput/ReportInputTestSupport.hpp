/*
 * Builds inputs and reads back results for the report-input tests. makeCapture lays out a capture
 * directory with a fixture clip and a manifest that agrees with it. readWrittenClip turns a video
 * file into a WrittenClip whose samples carry both stored ticks and decoded colours, and
 * fixtureIndexOf maps such a colour back to a frame number. reviewErrorOf and CancelAfter let a
 * test state an expected error kind or a cancellation at an exact point.
 */
#pragma once
// Capture directories, report-input folders and readers of written clips for
// the report-input tests.

#include "Support/ClipFixture.hpp"
#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Media/ClipDecoder.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelvor::testing {

namespace fs = std::filesystem;
using Preparation = CaptureReviewPreparation;
using ReviewKind = CaptureReviewError::Kind;

inline std::string sha256(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// The names directly inside a directory, sorted.
inline std::vector<std::string> entryNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, and tests compare this list with an expected one.
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a staging folder of a preparation is still around.
inline bool hasStagingFolder(const fs::path& directory) {
    for (const auto& name : entryNames(directory))
        if (name.rfind(".report-input-", 0) == 0) return true;
    return false;
}

// A manifest as the recorder writes it, for a clip of the given duration.
inline Json captureManifest(const std::string& captureId, double duration, std::int64_t frames) {
    // Equal arguments give equal manifests: time, source, gap and diagnostics are constants. The
    // gap and both network samples lie within the first second of the clip.
    Json manifest = Json::object();
    manifest["v"] = 1;
    manifest["captureId"] = captureId;
    manifest["capturedAt"] = "2026-03-01T12:00:00Z";
    manifest["requestedSeconds"] = 30.0;
    manifest["actualSeconds"] = duration;
    manifest["endedBeforeTriggerSeconds"] = 0.25;
    manifest["source"] = Json{{"kind", "display"}, {"id", 1}, {"width", 64}, {"height", 48}};
    Json gap = {{"startSeconds", 0.5}, {"endSeconds", 0.9}, {"reason", "Capture was interrupted."}};
    manifest["gaps"] = Json::array();
    manifest["gaps"].push_back(gap);
    manifest["codec"] = "h264";
    manifest["framesPerSecond"] = 15;
    manifest["encodedFrameCount"] = frames;
    manifest["bufferedBytes"] = 1234;
    manifest["selection"] = "Starts at the first retained keyframe at or after the requested start.";
    manifest["networkCapture"] = "request capture not implemented; passive path state only";
    manifest["captureBackend"] = "screenCaptureKit";

    Json network = Json::object();
    network["historyTruncated"] = false;
    network["samples"] = Json::array();
    // Placed at the clip's start but observed 2 s before it.
    network["samples"].push_back(Json{{"atSeconds", 0.0},
                                      {"observedAtSeconds", -2.0},
                                      {"status", "satisfied"},
                                      {"interfaceTypes", Json::array({"wifi"})}});
    network["samples"].push_back(Json{
        {"atSeconds", 0.8}, {"observedAtSeconds", 0.8}, {"status", "unsatisfied"}, {"interfaceTypes", Json::array()}});
    Json system = Json::object();
    system["historyTruncated"] = true;
    system["samples"] = Json::array();
    system["samples"].push_back(Json{{"atSeconds", 0.0}, {"thermalState", "nominal"}});
    Json diagnostics = Json::object();
    diagnostics["v"] = 1;
    diagnostics["timeReference"] = "clip";
    diagnostics["environment"] = Json{{"osVersion", "6.1.0"}, {"hardwareClass", "PC"}};
    diagnostics["networkPath"] = network;
    diagnostics["systemState"] = system;
    manifest["diagnostics"] = diagnostics;
    return manifest;
}

// A capture directory named by its id, holding clip.mp4 and manifest.json.
struct CaptureDirectory {
    fs::path directory;
    std::string captureId;
    FixtureClip clip;

    fs::path clipPath() const { return directory / "clip.mp4"; }
    fs::path manifestPath() const { return directory / "manifest.json"; }
    fs::path reportInput() const { return directory / "report-input"; }

    void writeManifest(const Json& manifest) const {
        writeFile(manifestPath(), encodeJson(manifest, JsonStyle::pretty));
    }
    // Reads the file again on every call, so later changes on disk are seen.
    Json manifest() const { return decodeJson(readFile(manifestPath())); }
};

// root must exist already. The random id lets several captures share one root, and the manifest's
// duration and frame count are taken from the clip so that they agree with it.
inline CaptureDirectory makeCapture(const fs::path& root, const FixtureClip& clip) {
    CaptureDirectory capture;
    capture.captureId = Uuid::random().lowercaseString();
    capture.directory = root / capture.captureId;
    capture.clip = clip;
    fs::create_directory(capture.directory);
    writeFixtureClip(capture.clipPath(), clip);
    capture.writeManifest(captureManifest(capture.captureId, clip.end, static_cast<std::int64_t>(clip.times.size())));
    return capture;
}

// The clip most tests use: uneven frame times and a still last second.
inline FixtureClip unevenClip() {
    FixtureClip clip;
    clip.times = {0, 0.1, 0.25, 0.4, 0.7, 1.0, 1.2};
    clip.end = 2.5;
    return clip;
}

// One sample of a written clip as its track stores it, with the colour its
// decoded picture shows.
struct WrittenSample {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool keyframe = false;
    FixtureColour colour;
};

struct WrittenClip {
    AVRational timeBase{0, 1};
    double durationSeconds = 0;
    int width = 0;
    int height = 0;
    // Starts at -1 so that a test expecting 0 cannot pass on a value that was not read.
    int videoDelay = -1;
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
    std::vector<WrittenSample> samples;

    // The cast comes first, so no integer division cuts the result: 1,400,000 ticks at 1/3,000,000
    // give about 0.4667.
    double seconds(std::int64_t ticks) const { return static_cast<double>(ticks) * timeBase.num / timeBase.den; }
};

// Expects 8-bit pictures with luma in plane 0 and Cb and Cr interleaved in plane 1 at half height.
// Rounding x down to even makes it the offset of a Cb byte, with Cr right after it: a 64 x 48
// frame is sampled at luma (32, 24) and at bytes 32 and 33 of chroma row 12. Rows are found
// through linesize, which can be wider than the picture.
inline FixtureColour centreColour(const AVFrame& frame) {
    const int x = frame.width / 2 & ~1;
    const int y = frame.height / 2 & ~1;
    return FixtureColour{frame.data[0][y * frame.linesize[0] + x], frame.data[1][(y / 2) * frame.linesize[1] + x],
                         frame.data[1][(y / 2) * frame.linesize[1] + x + 1]};
}

// Reads the file twice, first the packets with their ticks and then, through a fresh reader, the
// decoded pictures. The n-th picture is paired with the n-th packet, which holds for clips without
// frame reordering.
inline WrittenClip readWrittenClip(const fs::path& path) {
    WrittenClip clip;
    {
        ClipReader reader(path);
        const ClipTrack& track = reader.videoTrack();
        clip.timeBase = track.timeBase;
        clip.durationSeconds = reader.durationSeconds();
        clip.width = track.width;
        clip.height = track.height;
        clip.videoDelay = reader.videoParameters().video_delay;
        clip.displayMatrix = track.displayMatrix;
        PacketPtr packet = allocatePacket();
        while (reader.readSample(*packet))
            clip.samples.push_back(
                WrittenSample{packet->pts, packet->dts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0, {}});
    }
    ClipReader reader(path);
    ClipDecoder decoder(reader);
    std::size_t index = 0;
    while (FramePtr frame = decoder.nextFrame()) {
        // Extra pictures are counted but not stored, so the check after the loop reports them
        // without a write past the end.
        if (index < clip.samples.size()) clip.samples[index].colour = centreColour(*frame);
        ++index;
    }
    EXPECT_EQ(index, clip.samples.size()) << "every written sample decodes";
    return clip;
}

// The fixture frame whose colour a decoded colour is closest to.
inline int fixtureIndexOf(const FixtureColour& colour, int frameCount) {
    int best = -1;
    // Far above the sum of three 8-bit differences, which is at most 765, so the first candidate
    // replaces it.
    int bestDistance = 1 << 30;
    for (int i = 0; i < frameCount; ++i) {
        const FixtureColour candidate = fixtureColour(i);
        const int distance =
            std::abs(candidate.y - colour.y) + std::abs(candidate.cb - colour.cb) + std::abs(candidate.cr - colour.cr);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    // Lossy encoding shifts colours a little, so a total difference of up to 12 still counts;
    // beyond that, or with no candidates, the result is -1.
    return bestDistance <= 12 ? best : -1;
}

// Other exception types pass through to the test. If nothing is thrown, the failure is recorded
// and the returned value is just a filler, even where it equals the expected kind.
template <typename F> ReviewKind reviewErrorOf(F&& operation) {
    try {
        operation();
    } catch (const CaptureReviewError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CaptureReviewError was thrown";
    return ReviewKind::invalidSelection;
}

inline const char* kindName(ReviewKind kind) {
    switch (kind) {
    case ReviewKind::invalidSelection:
        return "invalidSelection";
    case ReviewKind::invalidRecording:
        return "invalidRecording";
    case ReviewKind::exportFailed:
        return "exportFailed";
    case ReviewKind::recordingChanged:
        return "recordingChanged";
    case ReviewKind::alreadyPrepared:
        return "alreadyPrepared";
    case ReviewKind::invalidPreparedCapture:
        return "invalidPreparedCapture";
    }
    return "?";
}

// A cancellation check that answers true from its n-th question on (1-based).
struct CancelAfter {
    int questionsBeforeCancel = 0;
    // Held by shared pointer so that the checks and their copies count together and the test can
    // read the total afterwards.
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    IsCancelled check() const {
        // With a limit of 2 the first question gets false and the second true; the answer stays
        // true after that.
        return [asked = asked, limit = questionsBeforeCancel] { return ++*asked >= limit; };
    }
};

} // namespace zelvor::testing
