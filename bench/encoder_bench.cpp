// Encodes 1920x1080 NV12 at 15 frames per second and reports the CPU seconds
// the whole process spends per second of video (encoder threads included).
#include "SyntheticDesktop.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

using namespace zelvor;

namespace {

constexpr int kWidth = bench::kDesktopWidth;
constexpr int kHeight = bench::kDesktopHeight;
constexpr int kFps = 15;

// This clock adds up the CPU time of all threads in the process, so work the encoder hands to its
// own threads is counted.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void encodeVideo(benchmark::State& state, bool changing) {
    av_log_set_level(AV_LOG_ERROR);
    const int frames = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<const VideoFrame>> pictures;
    // Drawn before the measured loop. The changing case cycles through 30 pictures, 2 s of video;
    // the still case repeats one.
    for (int i = 0; i < (changing ? 30 : 1); ++i) pictures.push_back(bench::syntheticDesktop(i));

    VideoEncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.framesPerSecond = kFps;
    double cpuSeconds = 0;
    double videoSeconds = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Each iteration has a new encoder, made before the CPU clock is read: its setup counts in
        // the benchmark's own time but not in cpu_s_per_video_s.
        auto session = makeH264EncoderSession(settings);
        std::int64_t sessionBytes = 0;
        const double cpuStart = processCpuSeconds();
        for (int i = 0; i < frames; ++i) {
            session->encode(pictures[static_cast<std::size_t>(i) % pictures.size()],
                            MediaTime{static_cast<std::int64_t>(i) * (kEngineTimescale / kFps), kEngineTimescale},
                            MediaTime{kEngineTimescale / kFps, kEngineTimescale}, false,
                            [&sessionBytes](VideoEncoderOutput output) {
                                if (output.succeeded())
                                    sessionBytes += static_cast<std::int64_t>(output.sample->totalSampleSize());
                            });
        }
        // Waits for the frames still in the encoder, so their CPU time is counted and
        // `sessionBytes` is complete before it is read below.
        session->completeFrames();
        cpuSeconds += processCpuSeconds() - cpuStart;
        videoSeconds += static_cast<double>(frames) / kFps;
        bytes += sessionBytes;
        state.SetLabel(session->encoderName());
    }
    // A ratio of totals over the iterations: three runs of 150 frames are 30 s of video, so 6 CPU
    // seconds give 0.2.
    state.counters["cpu_s_per_video_s"] = cpuSeconds / videoSeconds;
    state.counters["bytes_per_video_s"] = static_cast<double>(bytes) / videoSeconds;
    // kIsRate divides the total by the elapsed time, giving frames encoded per second.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

} // namespace

// 150 frames are 10 s of video. The iteration count is fixed, so the library does not choose one
// by itself.
BENCHMARK_CAPTURE(encodeVideo, still, false)->Arg(150)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encodeVideo, changing, true)->Arg(150)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
