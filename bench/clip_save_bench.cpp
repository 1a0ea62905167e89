// Saving a full ring: 60 s of 1920x1080 video encoded at 15 frames per second
// by the real encoder fills a replay ring, then the recording controller saves
// the last 60 s. Reports the durable save (from the request until clip.mp4 is
// closed and flushed and the capture directory is in place) and its ratio to
// copying the same bytes with cp followed by an fsync of the copy.
//
//   clip_save_bench [repetitions]
#include "BenchArguments.hpp"
#include "SyntheticDesktop.hpp"
#include "ZelvorCore/Recording/CaptureController.hpp"
#include "ZelvorCore/Engine/CaptureSession.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorCore/Replay/ReplayRing.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern char** environ;

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = bench::kDesktopWidth;
constexpr int kHeight = bench::kDesktopHeight;
constexpr int kFps = 15;
constexpr double kSeconds = 60;
// The timeline starts at 1000 s instead of 0; the ring's times are these media times, not the
// clock's.
constexpr double kFirstTimestamp = 1000;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 60 s of encoder output in a ring with the application's limits.
ReplayRing<EncodedSample> fillRing(const CaptureConfiguration& configuration, std::string& encoderName) {
    VideoEncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.framesPerSecond = kFps;
    auto session = makeH264EncoderSession(settings);
    encoderName = session->encoderName();

    std::vector<std::shared_ptr<const VideoFrame>> pictures;
    // The 45 pictures are drawn once and reused in turn, a loop of 3 s at 15 frames per second, so
    // the 900 frames go round it 20 times. The noise is seeded by the step, so it differs from
    // picture to picture.
    for (int i = 0; i < 45; ++i) pictures.push_back(bench::syntheticDesktop(i, bench::NoisePatch::videoLike));

    ReplayRing<EncodedSample> ring(configuration.maximumBytes, configuration.maximumDuration);
    // Guards the ring against output callbacks that arrive on different threads.
    std::mutex mutex;
    const int frames = static_cast<int>(kSeconds * kFps);
    const std::int64_t step = kEngineTimescale / kFps;
    for (int i = 0; i < frames; ++i) {
        // Frame i is shown at 1000 + i/15 s, counted in engine ticks so that no rounding error
        // builds up from frame to frame: frame 15 is at 1001 s, and the last one, 899, at about
        // 1059.933 s.
        const MediaTime time{static_cast<std::int64_t>(kFirstTimestamp * kEngineTimescale) + i * step, kEngineTimescale};
        session->encode(pictures[static_cast<std::size_t>(i) % pictures.size()], time, MediaTime{step, kEngineTimescale},
                        false, [&ring, &mutex](VideoEncoderOutput output) {
                            // A frame that failed to encode is left out, so the ring can hold
                            // fewer than 900; the count printed by main shows it.
                            if (!output.succeeded()) return;
                            const auto& sample = *output.sample;
                            ReplayFrame<EncodedSample> frame;
                            frame.timestamp = sample.presentationTime.seconds();
                            frame.duration = sample.duration.seconds();
                            frame.byteCount = static_cast<std::int64_t>(sample.data.size());
                            frame.isKeyframe = sample.isKeyframe;
                            frame.payload = EncodedSample{output.sample};
                            // The frame is built before the lock is taken, which is held just for
                            // the append.
                            const std::lock_guard lock(mutex);
                            ring.append(std::move(frame));
                        });
    }
    // The callbacks write to the local ring and mutex by reference, so the outstanding frames have
    // to be delivered before this function returns.
    session->completeFrames();
    return ring;
}

// An engine that is recording the ring: its snapshot is the ring's last seconds.
class RingEngine final : public CaptureSession {
public:
    // Keeps a reference to the ring, which must outlive the engine; main declares the ring before
    // the controller for that reason.
    RingEngine(const ReplayRing<EncodedSample>& ring, CaptureStatusHandler onStatus)
        : ring_(ring), onStatus_(std::move(onStatus)) {}

    Task<> start() override {
        // No capture is started. The one status sent here, running and with its source available,
        // is what tells the controller that it is recording, and main waits for that before it
        // saves.
        CaptureEngineStatus status;
        status.seconds = ring_.span();
        status.bytes = ring_.byteCount();
        status.running = true;
        status.sourceAvailable = true;
        status.source = CaptureSource{"display", 1, kWidth, kHeight};
        onStatus_(status);
        co_return;
    }
    Task<> stop() override { co_return; }
    void invalidate() override {}
    void clear() override {}
    Task<CaptureSnapshot> snapshot(double seconds) override {
        // The trigger is the end of the ring's content, not the present time, because the frames
        // carry made-up times near 1000 s. Both this value and the selection are dereferenced, so
        // the ring must hold frames.
        const double trigger = *ring_.coverageEnd();
        auto selection = ring_.selection(seconds, trigger);
        CaptureSnapshot snapshot;
        // The selection is a local made for this call, so its frame list can be moved out; the
        // ring is const and keeps its own frames for the next repetition.
        snapshot.frames = std::move(selection->frames);
        snapshot.end = selection->end;
        snapshot.endedBeforeTrigger = selection->endedBeforeTrigger;
        snapshot.source = CaptureSource{"display", 1, kWidth, kHeight};
        co_return snapshot;
    }

private:
    const ReplayRing<EncodedSample>& ring_;
    CaptureStatusHandler onStatus_;
};

// cp of the clip, then an fsync of the copy: the same bytes made durable.
double timeDurableCopy(const fs::path& from, const fs::path& to) {
    // These strings own the text that the argument pointers refer to, so they must live until the
    // spawn. The list ends with a null pointer, as an argv must.
    const std::string source = from.string();
    const std::string target = to.string();
    std::vector<char*> arguments{const_cast<char*>("cp"), const_cast<char*>(source.c_str()),
                                 const_cast<char*>(target.c_str()), nullptr};
    // The time includes starting the cp process and waiting for it, as well as the fsync. Each
    // failure below gives -1, which no real duration can be, and the caller stops on a negative
    // value.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, arguments.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    try {
        // A cp that has exited may have left its data in the page cache alone, so the copy is not
        // durable until it is synced.
        syncFile(to);
    } catch (const std::exception&) {
        return -1;
    }
    return secondsSince(start);
}

// Needs at least one value; main runs one repetition or more. With the default of 5 it picks index
// 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Keeps the codec library's informational messages out of the report.
    av_log_set_level(AV_LOG_ERROR);
    const zelvor::bench::BenchArguments arguments(argc, argv, "[repetitions]");
    arguments.atMost(1);
    const int repetitions = static_cast<int>(arguments.positiveCount(1, 5));
    const CaptureConfiguration configuration = CaptureConfiguration::applicationDefault();

    std::string encoderName;
    // Covers all of fillRing, so the printed encoding time includes drawing the 45 pictures.
    const auto encodeStart = std::chrono::steady_clock::now();
    const ReplayRing<EncodedSample> ring = fillRing(configuration, encoderName);
    std::printf("ring: %zu frames, %.3f s, %lld bytes (%s, encoded in %.1f s)\n", ring.frames().size(), ring.span(),
                static_cast<long long>(ring.byteCount()), encoderName.c_str(), secondsSince(encodeStart));

    std::string pattern = (fs::temp_directory_path() / "zelvor-clip-save-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so `pattern` names the new directory only
    // after this call, and the path is made from it afterwards.
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;

    ManualQueue main;
    CaptureController::Dependencies dependencies;
    // Both loggers write to one sink in memory, which keeps their lines out of the report.
    auto quiet = std::make_shared<MemoryLogSink>();
    dependencies.lifecycleLogger = Logger(quiet, std::string(kRecorderLifecycleCategory));
    dependencies.teardownLogger = Logger(quiet, std::string(kRecorderTeardownCategory));
    // Puts the ring's engine in place of a real one, so a save is measured without a display or a
    // live capture. The configuration, the source id and the stop handler are ignored.
    dependencies.factory = [&ring](const CaptureConfiguration&, std::optional<std::uint32_t>,
                                   CaptureStatusHandler onStatus, CaptureUserStopHandler) {
        return std::make_shared<RingEngine>(ring, std::move(onStatus));
    };
    CaptureController controller(main, configuration, std::move(dependencies));
    auto started = spawn(main, [&] { return controller.start(); });
    // A settled start is not enough: the wait also needs the controller to have taken in the
    // engine's running status.
    main.runUntil([&] { return started.isSettled() && controller.isRecording().value(); });

    // The movie export alone, for comparison.
    std::vector<double> exports;
    {
        // Selected once, outside the timed part, so the export times cover the movie writer and
        // not the search of the ring.
        const auto selection = ring.selection(60, *ring.coverageEnd());
        for (int i = 0; i < repetitions; ++i) {
            const fs::path path = work / ("export-" + std::to_string(i) + ".mp4");
            const auto start = std::chrono::steady_clock::now();
            // The task refers to `path` and `selection` by reference; both stay in scope until the
            // wait below has seen it settle.
            auto exported = spawn(main, [&]() -> Task<> {
                co_await CaptureController::productionMovieWriter()(selection->frames, selection->end, path);
            });
            if (!main.runUntil([&] { return exported.isSettled(); }, 300)) return 1;
            exports.push_back(secondsSince(start));
            exported.result();
        }
    }

    std::vector<double> saves;
    std::vector<double> copies;
    std::uintmax_t clipBytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        // A new root for each run, so that no save meets the files of an earlier one.
        const fs::path root = work / ("run-" + std::to_string(i));
        const auto start = std::chrono::steady_clock::now();
        auto saved = spawn(main, [&] { return controller.capture(60, root); });
        if (!main.runUntil([&] { return saved.isSettled(); }, 300)) {
            std::fprintf(stderr, "the save did not finish\n");
            return 1;
        }
        // The time is taken as soon as the save has settled, before its result is read and the
        // file's size is looked up.
        saves.push_back(secondsSince(start));
        const CaptureBundle bundle = saved.result();
        clipBytes = fs::file_size(bundle.clipURL);
        // Copies the clip this run has just written, to a place under the same work directory, so
        // each save is set against a copy of its own bytes.
        const double copy = timeDurableCopy(bundle.clipURL, work / ("copy-" + std::to_string(i) + ".mp4"));
        if (copy < 0) {
            std::fprintf(stderr, "cp failed\n");
            return 1;
        }
        copies.push_back(copy);
        std::printf("run %d: save %.1f ms, cp + fsync %.1f ms\n", i + 1, saves.back() * 1000, copy * 1000);
    }
    controller.shutdown();

    const double save = median(saves);
    const double copy = median(copies);
    std::printf("clip.mp4: %ju bytes\n", clipBytes);
    std::printf("median durable save (request to clip.mp4 closed and flushed, directory in place): %.1f ms\n",
                save * 1000);
    std::printf("median cp + fsync of the same bytes: %.1f ms\n", copy * 1000);
    std::printf("median movie export alone: %.1f ms\n", median(exports) * 1000);
    // The ratio of the two medians, not the median of the runs' ratios: a median save of 30 ms and
    // a median copy of 24 ms print 1.25.
    std::printf("ratio save / (cp + fsync): %.2f (goal: at most 1.5)\n", save / copy);
    removeTree(work);
    return 0;
}
