/*
 * Tests how a replay clip is saved, from the controller's capture call down to the files on disk.
 * SaveHarness gives the controller an engine with a fixed snapshot and a movie writer that can be
 * paused, made to fail or interrupted by a hook. A save takes the snapshot, calls the ready
 * callback, writes clip and manifest into a hidden staging directory and then renames it; the
 * tests stop it at different points and check what remains. The last group uses CaptureDirectory
 * without a controller. Replaced file calls inject rename errors or record the order of flushes
 * and the move.
 */
#include "Support/PermissionOverrides.hpp"
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include "ZelvorCore/Saving/CaptureDirectory.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMovieBytes = "not really a movie";

// Builds back-to-back frames of 0.5 s and 1500 bytes, every second one a keyframe. snapshotOf(20,
// 100, 110) has timestamps 100 to 109.5, so the last frame ends exactly at 110 and the clip is 10
// s long. The end is passed separately and has to be kept in step with the frames by the caller.
CaptureSnapshot snapshotOf(int frameCount, double firstTimestamp, double end) {
    CaptureSnapshot snapshot;
    for (int i = 0; i < frameCount; ++i) {
        ReplayFrame<EncodedSample> frame;
        frame.timestamp = firstTimestamp + i * 0.5;
        frame.duration = 0.5;
        frame.byteCount = 1500;
        frame.isKeyframe = i % 2 == 0;
        snapshot.frames.push_back(frame);
    }
    snapshot.end = end;
    snapshot.endedBeforeTrigger = 0.25;
    snapshot.source = CaptureSource{"display", 1, 1920, 1080};
    snapshot.gaps = {CaptureGap{1, 2, "idle"}};
    return snapshot;
}

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0700
// also fails if one of those is set.
mode_t modeOf(const fs::path& path) { return statNoFollow(path).st_mode & 07777; }

// The staging directory's capture id, as the movie writer sees its path.
std::string idFromStagingClip(const fs::path& clip) {
    const std::string name = clip.parent_path().filename().string();
    // Cuts the leading dot and the suffix: ".abc.partial" has 12 characters, and 12 - 1 - 8 leaves
    // the 3 of "abc".
    return name.substr(1, name.size() - 1 - std::string(".partial").size());
}

// Gives null for a task that succeeded. The caller checks isSettled first, as with messageOf.
std::exception_ptr errorOf(const Task<CaptureBundle>& task) {
    try {
        task.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::string messageOf(const Task<CaptureBundle>& task) {
    try {
        task.result();
    } catch (const std::exception& error) {
        return error.what();
    }
    // A visible text instead of an empty one, so a save that unexpectedly succeeds shows up
    // clearly in the failed comparison.
    return "(no error)";
}

using zelvor::test::WithoutPermissionOverrides;

// A recording controller whose engine hands out a 10 s snapshot and whose
// movie writer writes a small file where it is told.
struct SaveHarness {
    explicit SaveHarness(FileCalls fileCalls = {}) : h(options(this, std::move(fileCalls))) {}

    // Static because it runs while h is still being constructed. The writer only stores the
    // pointer here and uses it once a save calls it.
    static ControllerHarness::Options options(SaveHarness* self, FileCalls fileCalls) {
        ControllerHarness::Options o;
        o.fileCalls = std::move(fileCalls);
        // The clip is written first, then come the hook, the gate and the error. A failing or
        // paused export therefore always has a file in the staging directory that the save must
        // deal with. The captured pointer lives in the closure, not in the coroutine, so the
        // closure must outlive a paused export.
        o.writeMovie = [self](std::vector<ReplayFrame<EncodedSample>> frames, double end, fs::path path) -> Task<> {
            self->written.push_back(path);
            self->writtenFrames = frames.size();
            self->writtenEnd = end;
            writeFileNoOverwrite(path, kMovieBytes);
            // Runs when the clip exists but the final move has not happened, the moment at which a
            // test can disturb the captures folder.
            if (self->beforeMovieEnds) self->beforeMovieEnds(path);
            // Without a gate the writer runs straight through; with one it waits until the test
            // resolves it.
            if (self->movieGate) co_await self->movieGate->task();
            if (self->movieError) std::rethrow_exception(self->movieError);
        };
        return o;
    }

    void record() {
        h.startRecording(40);
        // Set on the engine that the start has put in use. A test can still replace the snapshot
        // or parts of it before calling capture.
        h.engines.last().snapshotResult = snapshotOf(20, 100, 110);
    }

    Task<CaptureBundle> capture(double seconds, std::function<void()> ready = {}) {
        return h.run([this, seconds, ready] { return h.controller->capture(seconds, root(), ready); });
    }

    // Lies several folders below the temporary directory, and the harness creates none of them. As
    // long as this path does not exist, the save has written nothing.
    fs::path root() const { return temp.path() / "data" / "Zelvornic" / "Captures"; }

    // Declared first, so it is destroyed last and the folder outlives everything that may still
    // use it.
    TemporaryDirectory temp;
    std::vector<fs::path> written;
    std::size_t writtenFrames = 0;
    double writtenEnd = 0;
    std::optional<Promise<>> movieGate;
    std::exception_ptr movieError;
    std::function<void(const fs::path&)> beforeMovieEnds;
    // Declared last because the movie writer inside it refers to the members above: they are ready
    // before it is built and still alive while it is torn down.
    ControllerHarness h;
};

TEST(CaptureControllerSave, WritesClipAndManifestIntoADirectoryNamedByALowerCaseId) {
    SaveHarness s;
    s.record();
    const auto before = std::chrono::system_clock::now();
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_TRUE(saved.isSettled());
    const CaptureBundle bundle = saved.result();

    // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
    // with 8, 9, a or b. Upper-case letters do not match.
    EXPECT_TRUE(std::regex_match(bundle.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << bundle.id;
    EXPECT_EQ(bundle.directoryURL, s.root() / bundle.id);
    EXPECT_EQ(bundle.clipURL, bundle.directoryURL / "clip.mp4");
    EXPECT_EQ(bundle.manifestURL, bundle.directoryURL / "manifest.json");
    // No staging directory is left, and nothing else was written.
    EXPECT_EQ(entryNames(s.root()), std::vector<std::string>{bundle.id});
    EXPECT_EQ(entryNames(bundle.directoryURL), (std::vector<std::string>{"clip.mp4", "manifest.json"}));
    EXPECT_EQ(readRegularFileNoFollow(bundle.clipURL), kMovieBytes);
    EXPECT_EQ(modeOf(bundle.directoryURL), 0700u);
    // Every file of a clip is private, the manifest too.
    EXPECT_EQ(modeOf(bundle.manifestURL), 0600u);
    // The folders the save had to create above the capture are private as well, not just the
    // capture itself.
    EXPECT_EQ(modeOf(s.root()), 0700u);
    EXPECT_EQ(modeOf(s.temp.path() / "data"), 0700u);

    // The movie was written inside the hidden staging directory.
    ASSERT_EQ(s.written.size(), 1u);
    EXPECT_EQ(s.written[0], s.root() / ("." + bundle.id + ".partial") / "clip.mp4");
    EXPECT_EQ(s.writtenFrames, 20u);
    EXPECT_EQ(s.writtenEnd, 110);
    EXPECT_EQ(s.h.engines.last().requestedSnapshots, std::vector<double>{30});

    const std::string text = readRegularFileNoFollow(bundle.manifestURL);
    const CaptureManifest manifest = CaptureManifest::decode(text);
    // Pretty-printed with sorted keys.
    EXPECT_EQ(text, manifest.encoded());
    EXPECT_LT(text.find("\"actualSeconds\""), text.find("\"bufferedBytes\""));
    EXPECT_EQ(manifest.v, 1);
    EXPECT_EQ(manifest.captureId, bundle.id);
    // The request and the result are kept apart: 30 s were asked for, but the snapshot covers only
    // 110 - 100 = 10 s.
    EXPECT_EQ(manifest.requestedSeconds, 30);
    EXPECT_EQ(manifest.actualSeconds, 10);
    EXPECT_EQ(manifest.endedBeforeTriggerSeconds, 0.25);
    EXPECT_EQ(manifest.source, (CaptureSource{"display", 1, 1920, 1080}));
    EXPECT_EQ(manifest.gaps, (std::vector<CaptureGap>{{1, 2, "idle"}}));
    EXPECT_EQ(manifest.codec, "h264");
    EXPECT_EQ(manifest.framesPerSecond, 15);
    EXPECT_EQ(manifest.encodedFrameCount, 20);
    // 20 frames of 1500 bytes each.
    EXPECT_EQ(manifest.bufferedBytes, 30000);
    EXPECT_EQ(manifest.selection, CaptureManifest::selectionDescription);
    EXPECT_EQ(manifest.networkCapture, CaptureManifest::networkCaptureDescription);
    EXPECT_TRUE(manifest.diagnostics.has_value());
    EXPECT_EQ(manifest.captureBackend, CaptureBackend::screenCaptureKit);
    EXPECT_TRUE(std::regex_match(manifest.capturedAt, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
    // Both texts have the same fixed-width form, so comparing them as strings compares the times.
    // Both are cut to whole seconds, so a save within the same second compares as equal.
    EXPECT_GE(manifest.capturedAt, formatCaptureTime(before));
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, TheStagingDirectoryIsHiddenWhileTheClipIsWrittenAndASecondSaveIsRefused) {
    SaveHarness s;
    s.record();
    // Must be set before capture, which otherwise runs to its end at once. With the gate, the save
    // stays inside the movie writer.
    s.movieGate.emplace();
    Task<CaptureBundle> first = s.capture(60);
    ASSERT_FALSE(first.isSettled());
    EXPECT_TRUE(s.h.controller->isExporting());
    const auto staging = entryNames(s.root());
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_TRUE(std::regex_match(staging[0], std::regex(R"(\.[0-9a-f-]{36}\.partial)"))) << staging[0];
    EXPECT_EQ(entryNames(s.root() / staging[0]), std::vector<std::string>{"clip.mp4"});

    Task<CaptureBundle> second = s.capture(30);
    // The second save is refused immediately instead of being queued behind the first.
    ASSERT_TRUE(second.isSettled());
    EXPECT_EQ(messageOf(second), "A clip is already being saved. Try again when it finishes.");

    s.movieGate->resolve();
    // Drains the main queue so that the resumed save can write its manifest and move the
    // directory.
    s.h.main.runUntilIdle();
    ASSERT_TRUE(first.isSettled());
    const CaptureBundle bundle = first.result();
    EXPECT_EQ(entryNames(s.root()), std::vector<std::string>{bundle.id});
    // The id is chosen before the clip is written and the final name keeps it; only the dot and
    // the suffix go.
    EXPECT_EQ("." + bundle.id + ".partial", staging[0]);
    EXPECT_FALSE(s.h.controller->isExporting());
    // After the first save a new one is accepted.
    EXPECT_NO_THROW(s.capture(30).result());
}

// One reason to refuse a save: setUp brings the controller into the state, and message is the
// exact text expected from a capture of that many seconds.
struct GuardCase {
    const char* name;
    std::function<void(SaveHarness&)> setUp;
    double seconds;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class SaveGuards : public ::testing::TestWithParam<GuardCase> {};

// A refusal must come before the first side effect: no snapshot is requested, the ready callback
// is not called and the captures folder is not created.
TEST_P(SaveGuards, RefuseBeforeAnythingIsWritten) {
    const GuardCase& c = GetParam();
    SaveHarness s;
    c.setUp(s);
    bool ready = false;
    Task<CaptureBundle> saved = s.capture(c.seconds, [&] { ready = true; });
    ASSERT_TRUE(saved.isSettled());
    EXPECT_EQ(messageOf(saved), c.message);
    // messageOf has already read the result once; reading it again throws the same failure.
    EXPECT_THROW(saved.result(), CaptureError);
    EXPECT_FALSE(ready);
    EXPECT_FALSE(fs::exists(s.root()));
    EXPECT_FALSE(s.h.controller->isExporting());
    for (const auto& engine : s.h.engines.made) EXPECT_TRUE(engine->requestedSnapshots.empty());
}

const char* kNotReceiving = "Rewind is not currently receiving screen frames.";
const char* kBadDuration = "Choose a positive replay duration.";

// The first four cases use a valid duration in a state without frames. The last four record
// normally, so that only the duration is wrong. NaN has a case of its own because every ordering
// comparison with it is false, so a test for zero or less alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    CaptureControllerSave, SaveGuards,
    ::testing::Values(
        GuardCase{"paused", [](SaveHarness&) {}, 30, kNotReceiving},
        GuardCase{"starting", [](SaveHarness& s) { s.h.start(); }, 30, kNotReceiving},
        GuardCase{"recovering",
                  [](SaveHarness& s) {
                      s.record();
                      s.h.engines.last().report(stoppedStatus(failureOf(CaptureFailure::Kind::transient)));
                      // The engine's report is handled on the main queue, so it has to be drained
                      // before the controller counts as recovering.
                      s.h.main.runUntilIdle();
                  },
                  30, kNotReceiving},
        GuardCase{"suspended",
                  [](SaveHarness& s) {
                      s.record();
                      s.h.controller->setSuspension("system_sleep", true);
                  },
                  30, kNotReceiving},
        GuardCase{"zero", [](SaveHarness& s) { s.record(); }, 0, kBadDuration},
        GuardCase{"negative", [](SaveHarness& s) { s.record(); }, -1, kBadDuration},
        GuardCase{"infinite", [](SaveHarness& s) { s.record(); }, std::numeric_limits<double>::infinity(),
                  kBadDuration},
        GuardCase{"notANumber", [](SaveHarness& s) { s.record(); }, std::nan(""), kBadDuration}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureControllerSave, AFailedMovieExportLeavesNeitherStagingNorCaptureDirectory) {
    SaveHarness s;
    s.record();
    // Thrown after the writer has created its clip, so the staging directory is not empty when the
    // save fails.
    s.movieError = std::make_exception_ptr(CaptureError::unavailable("Movie export failed."));
    bool ready = false;
    Task<CaptureBundle> saved = s.capture(30, [&] { ready = true; });
    ASSERT_TRUE(saved.isSettled());
    EXPECT_THROW(std::rethrow_exception(errorOf(saved)), CaptureError);
    EXPECT_EQ(messageOf(saved), "Movie export failed.");
    // The snapshot succeeded, so the callback had already run when the export failed.
    EXPECT_TRUE(ready);
    EXPECT_TRUE(entryNames(s.root()).empty());
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, AManifestWithANumberJsonCannotHoldFailsTheSaveAndRemovesTheStaging) {
    SaveHarness s;
    s.record();
    // JSON has no form for NaN. The clip is written normally and the save fails only at the
    // manifest, so a finished clip has to be removed again.
    s.h.engines.last().snapshotResult.endedBeforeTrigger = std::numeric_limits<double>::quiet_NaN();
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_TRUE(saved.isSettled());
    EXPECT_THROW(saved.result(), JsonError);
    EXPECT_TRUE(entryNames(s.root()).empty());
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, TheFinalMoveNeverReplacesADirectoryOfTheSameName) {
    SaveHarness s;
    s.record();
    std::string squatted;
    // The id is made during the save and first becomes visible in the path given to the writer, so
    // the conflicting directory can only be created from here.
    s.beforeMovieEnds = [&](const fs::path& clip) {
        squatted = idFromStagingClip(clip);
        createDirectory(s.root() / squatted, 0700);
        writeFileNoOverwrite(s.root() / squatted / "keep.txt", "mine");
    };
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_TRUE(saved.isSettled());
    try {
        saved.result();
        ADD_FAILURE() << "the save replaced a directory";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, EEXIST);
    }
    // The staging directory is gone, while the directory that was in the way keeps its only file
    // with its content.
    EXPECT_EQ(entryNames(s.root()), std::vector<std::string>{squatted});
    EXPECT_EQ(entryNames(s.root() / squatted), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readRegularFileNoFollow(s.root() / squatted / "keep.txt"), "mine");
}

TEST(CaptureControllerSave, AFinalMoveTheFileSystemRefusesFailsTheSaveWithItsError) {
    SaveHarness s;
    s.record();
    // The captures folder turns read-only while the clip is written.
    std::optional<WithoutPermissionOverrides> unprivileged;
    s.beforeMovieEnds = [&](const fs::path&) {
        // Without write permission on the folder its entries cannot be renamed, although the clip
        // inside the staging directory is already written.
        fs::permissions(s.root(), fs::perms(0500));
        // Permission bits alone do not stop a process running as root, so this object is held from
        // here until the save is over.
        unprivileged.emplace();
    };
    Task<CaptureBundle> saved = s.capture(30);
    unprivileged.reset();
    // Done before the first ASSERT, which would leave the test early and with it a folder that
    // cannot be emptied.
    fs::permissions(s.root(), fs::perms(0700));
    ASSERT_TRUE(saved.isSettled());
    try {
        saved.result();
        ADD_FAILURE() << "a refused move reported as saved";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, EACCES);
    }
    EXPECT_FALSE(s.h.controller->isExporting());
    // The read-only folder can also prevent the removal of the staging directory, so a hidden
    // leftover is accepted here. A visible name would look like a finished capture.
    for (const auto& name : entryNames(s.root())) EXPECT_EQ(name.front(), '.') << "a directory under a final name: " << name;

    // With the folder writable again, the next save goes through.
    s.beforeMovieEnds = nullptr;
    Task<CaptureBundle> again = s.capture(30);
    ASSERT_TRUE(again.isSettled());
    EXPECT_TRUE(fs::is_directory(again.result().directoryURL));
}

// The real calls, with renameat2 answering every call with `error`, or only
// those with the no-replace flag when `onlyNoReplace` is set.
FileCalls renameFailingWith(int error, bool onlyNoReplace) {
    FileCalls calls;
    calls.renameat2 = [error, onlyNoReplace](int fromFd, const char* from, int toFd, const char* to,
                                             unsigned int flags) {
        // With EINVAL and onlyNoReplace set, a call carrying RENAME_NOREPLACE fails and a call
        // with flags 0 goes through to the system.
        if (!onlyNoReplace || (flags & RENAME_NOREPLACE)) {
            // A system call reports failure as -1 with the reason in errno, so the replacement has
            // to set both.
            errno = error;
            return -1;
        }
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    return calls;
}

TEST(CaptureControllerSave, AFinalMoveFailingForAnotherReasonFailsWithItsSentenceAndLeavesNothing) {
    // Every rename fails here, with or without the flag, so no second attempt through this call
    // can rescue the save.
    SaveHarness s(renameFailingWith(EIO, false));
    s.record();
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_TRUE(saved.isSettled());
    try {
        saved.result();
        ADD_FAILURE() << "the save succeeded";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().domain, kPosixErrorDomain);
        EXPECT_EQ(error.info().code, EIO);
        // The system's own wording for EIO must be part of the message, not just the number.
        EXPECT_NE(std::string(error.what()).find("Input/output error"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(entryNames(s.root()).empty());
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, AFileSystemRefusingTheNoReplaceFlagStillSaves) {
    // Linux answers EINVAL when a file system does not support the flag. The save then has to
    // finish without it and still leave only the final directory.
    SaveHarness s(renameFailingWith(EINVAL, true));
    s.record();
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_TRUE(saved.isSettled());
    const CaptureBundle bundle = saved.result();
    EXPECT_EQ(entryNames(s.root()), std::vector<std::string>{bundle.id});
    EXPECT_EQ(readRegularFileNoFollow(bundle.clipURL), kMovieBytes);
    EXPECT_EQ(itemTypeNoFollow(bundle.manifestURL), ItemType::regular);
}

TEST(CaptureControllerSave, AFailedSnapshotWritesNothingAndSkipsTheReadyCallback) {
    SaveHarness s;
    s.record();
    s.h.engines.last().snapshotError = std::make_exception_ptr(
        CaptureError::unavailable("The replay buffer is warming up. Wait for a few seconds and try again."));
    bool ready = false;
    Task<CaptureBundle> saved = s.capture(30, [&] { ready = true; });
    ASSERT_TRUE(saved.isSettled());
    EXPECT_EQ(messageOf(saved), "The replay buffer is warming up. Wait for a few seconds and try again.");
    // The callback comes after the snapshot, so it is skipped here, unlike when the movie export
    // fails.
    EXPECT_FALSE(ready);
    EXPECT_FALSE(fs::exists(s.root()));
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, TheReadyCallbackRunsOnceBeforeTheDirectoryExists) {
    SaveHarness s;
    s.record();
    int calls = 0;
    // Starts as true so that the check below also fails if the callback never runs.
    bool rootExisted = true;
    Task<CaptureBundle> saved = s.capture(30, [&] {
        ++calls;
        rootExisted = fs::exists(s.root());
    });
    EXPECT_NO_THROW(saved.result());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(rootExisted);
}

TEST(CaptureControllerSave, ACancelledCallerGetsTheCancellationAndNothingIsWritten) {
    SaveHarness s;
    s.record();
    // Holds the save while it waits for the snapshot, so that the cancellation arrives in the
    // middle of it.
    s.h.engines.last().snapshotGate.emplace();
    Task<CaptureBundle> saved = s.capture(30);
    ASSERT_FALSE(saved.isSettled());
    saved.cancel();
    // The snapshot itself succeeds. The save must notice the cancellation after resuming and stop
    // before it creates a folder.
    s.h.engines.last().snapshotGate->resolve();
    s.h.main.runUntilIdle();
    ASSERT_TRUE(saved.isSettled());
    EXPECT_THROW(saved.result(), CancellationError);
    EXPECT_FALSE(fs::exists(s.root()));
    EXPECT_FALSE(s.h.controller->isExporting());
}

TEST(CaptureControllerSave, PausingDuringTheExportDoesNotInterruptIt) {
    SaveHarness s;
    s.record();
    s.movieGate.emplace();
    Task<CaptureBundle> saved = s.capture(30);
    s.h.pause();
    // The engine is stopped while the export still waits at its gate. The save can finish because
    // it already has its snapshot.
    EXPECT_TRUE(s.h.engines.last().stopped);
    s.movieGate->resolve();
    s.h.main.runUntilIdle();
    ASSERT_TRUE(saved.isSettled());
    const CaptureBundle bundle = saved.result();
    EXPECT_EQ(entryNames(bundle.directoryURL), (std::vector<std::string>{"clip.mp4", "manifest.json"}));
}

TEST(CaptureControllerSave, ALongerRequestThanBufferedKeepsTheRequestedSeconds) {
    SaveHarness s;
    s.record();
    // 40 frames of 0.5 s from 500 to 520 make 20 s, less than the 60 s requested. The save goes
    // through, and the manifest shows both numbers.
    s.h.engines.last().snapshotResult = snapshotOf(40, 500, 520);
    const CaptureBundle bundle = s.capture(60).result();
    const CaptureManifest manifest = CaptureManifest::decode(readRegularFileNoFollow(bundle.manifestURL));
    EXPECT_EQ(manifest.requestedSeconds, 60);
    EXPECT_EQ(manifest.actualSeconds, 20);
}

TEST(CaptureControllerSave, TheManifestIsKeptWithinWhatItsReadersAccept) {
    SaveHarness s;
    s.record();
    auto& snapshot = s.h.engines.last().snapshotResult;
    snapshot.gaps.clear();
    // 400 separate gaps of 0.01 s, one every 0.02 s. The test only requires that the written
    // manifest stays within both reader limits, not which gaps survive.
    for (int i = 0; i < 400; ++i) snapshot.gaps.push_back(CaptureGap{i * 0.02, i * 0.02 + 0.01, "idle"});
    const CaptureBundle bundle = s.capture(30).result();
    const std::string text = readRegularFileNoFollow(bundle.manifestURL);
    EXPECT_LE(text.size(), CaptureManifest::readerByteLimit);
    EXPECT_LE(CaptureManifest::decode(text).gaps.size(), CaptureManifest::readerGapLimit);
}

// ---- The capture directory itself -------------------------------------------

TEST(CaptureDirectory, NamesTheStagingAndFinalDirectoriesAfterTheId) {
    // Only paths are built here, so the folder does not have to exist.
    const CaptureDirectory directory("/captures", "0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_EQ(directory.stagingDirectory(), "/captures/.0a1b2c3d-0000-4000-8000-00000000abcd.partial");
    EXPECT_EQ(directory.finalDirectory(), "/captures/0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_EQ(directory.stagingClip(), "/captures/.0a1b2c3d-0000-4000-8000-00000000abcd.partial/clip.mp4");
    EXPECT_EQ(directory.stagingManifest(), "/captures/.0a1b2c3d-0000-4000-8000-00000000abcd.partial/manifest.json");
    const CaptureDirectory made = CaptureDirectory::make("/captures");
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(made.id().size(), 36u);
    for (char ch : made.id()) EXPECT_FALSE(ch >= 'A' && ch <= 'Z');
}

TEST(CaptureDirectory, CommitFailsRatherThanReplaceAndLeavesBothInPlace) {
    TemporaryDirectory temp;
    // A fixed id lets the test know the final name in advance and occupy it.
    const CaptureDirectory directory(temp.path(), "fixed");
    directory.createStaging();
    writeFileNoOverwrite(directory.stagingClip(), "new");
    createDirectory(directory.finalDirectory(), 0700);
    writeFileNoOverwrite(directory.finalDirectory() / "clip.mp4", "old");
    EXPECT_THROW(directory.commit(), PlatformError);
    EXPECT_EQ(readRegularFileNoFollow(directory.finalDirectory() / "clip.mp4"), "old");
    // A failed commit does not clean up after itself. The staged clip is still there until the
    // caller discards it.
    EXPECT_EQ(readRegularFileNoFollow(directory.stagingClip()), "new");
    // Removes only the staging directory; the one under the final name stays.
    directory.discard();
    EXPECT_EQ(entryNames(temp.path()), std::vector<std::string>{"fixed"});
}

// The order protects against a crash: the clip and its directory entry are flushed before the
// final name appears, and flushing the root afterwards makes the rename itself durable. The list
// is compared as a whole, so an additional flush or move fails too.
TEST(CaptureDirectory, CommitFlushesTheClipAndTheStagingBeforeTheMoveAndTheRootAfter) {
    TemporaryDirectory temp;
    std::vector<std::string> calls;
    FileCalls watched;
    watched.fsync = [&](int fd) {
        // The link under /proc/self/fd leads from the open descriptor to its path, which shows
        // which file or directory is being flushed. It gives the resolved path, so the comparison
        // needs a temporary path without symbolic links.
        calls.push_back("fsync " + fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
        // Passes the call on, so the commit really happens and the bundle can be read afterwards.
        return ::fsync(fd);
    };
    watched.renameat2 = [&](int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
        calls.push_back("move to " + std::string(to));
        return ::renameat2(fromFd, from, toFd, to, flags);
    };
    const CaptureDirectory directory(temp.path(), "fixed", watched);
    directory.createStaging();
    writeFileNoOverwrite(directory.stagingClip(), "clip");
    writeFileNoOverwrite(directory.stagingManifest(), "{}");
    const CaptureBundle bundle = directory.commit();
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + directory.stagingClip().string(),
                                               "fsync " + directory.stagingDirectory().string(),
                                               "move to " + directory.finalDirectory().string(),
                                               "fsync " + temp.path().string()}));
    EXPECT_EQ(readRegularFileNoFollow(bundle.clipURL), "clip");
}

TEST(CaptureDirectory, StagingFailsWhenItsNameIsTaken) {
    TemporaryDirectory temp;
    const CaptureDirectory directory(temp.path(), "fixed");
    directory.createStaging();
    // An existing staging directory is never taken over, so two saves cannot mix their files under
    // one id.
    EXPECT_THROW(directory.createStaging(), PlatformError);
}

TEST(CaptureDirectory, CaptureTimeIsUtcWithWholeSecondsAndAZ) {
    // The extra 987 ms must be cut off; rounding would give 12:00:01.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1772366400)) +
                      std::chrono::milliseconds(987);
    EXPECT_EQ(formatCaptureTime(time), "2026-03-01T12:00:00Z");
}

} // namespace
