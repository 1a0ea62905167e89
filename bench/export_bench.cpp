// Writes a 60-second 1920x1080 clip at 15 frames per second through the
// pass-through exporter and reports how long one export takes: it should be
// bound by the disk, not by any per-frame work.
#include "ZelvorCore/Saving/MP4Exporter.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

using namespace zelvor;

namespace {

// The settings, the pictures and the repeat count all follow from these values: one encoded second
// of 15 samples, used 60 times over, gives 900 frames.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 15;
constexpr int kSeconds = 60;

// Pictures whose content moves, so the samples have realistic sizes.
std::shared_ptr<const VideoFrame> picture(int index) {
    auto frame = VideoFrame::allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = frame->lumaPlane + static_cast<std::ptrdiff_t>(y) * frame->lumaStride;
        for (int x = 0; x < kWidth; ++x) {
            const int line = (y + index * 5) / 18;
            const bool glyph = (y + index * 5) % 18 < 12 && ((x / 7 + line * 3) % 11) < 7;
            row[x] = static_cast<std::uint8_t>(glyph ? 30 : 60 + x * 150 / kWidth);
        }
    }
    // The chroma plane has half the rows but kWidth bytes in each, because the two chroma values
    // of a 2x2 block lie side by side.
    for (int y = 0; y < kHeight / 2; ++y) {
        std::uint8_t* row = frame->chromaPlane + static_cast<std::ptrdiff_t>(y) * frame->chromaStride;
        for (int x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>(128 + (x + index) % 16);
    }
    return frame;
}

// One minute of frames as the ring holds them: a second of real samples,
// repeated at later times.
std::vector<ReplayFrame<EncodedSample>> minuteOfFrames() {
    VideoEncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.framesPerSecond = kFps;
    auto session = makeH264EncoderSession(settings);
    std::vector<std::shared_ptr<const VideoSampleBuffer>> second;
    const MediaTime duration{kEngineTimescale / kFps, kEngineTimescale};
    for (int i = 0; i < kFps; ++i)
        session->encode(picture(i), MediaTime{i * duration.value, kEngineTimescale}, duration, i == 0,
                        [&second](VideoEncoderOutput output) {
                            if (output.succeeded()) second.push_back(output.sample);
                        });
    // The callback fills a local vector by reference, so pending output has to be flushed before
    // the vector is read.
    session->completeFrames();

    std::vector<ReplayFrame<EncodedSample>> frames;
    for (int i = 0; i < kSeconds * kFps && !second.empty(); ++i) {
        // Each frame gets its own copy because its time differs: frame 17 is sample 2 again,
        // stamped 17 durations in. The sample requested as a keyframe comes round every 15 frames,
        // so each repeated second starts from it.
        auto sample = std::make_shared<VideoSampleBuffer>(*second[static_cast<std::size_t>(i % kFps)]);
        sample->presentationTime = MediaTime{i * duration.value, kEngineTimescale};
        frames.push_back(ReplayFrame<EncodedSample>{sample->presentationTime.seconds(), duration.seconds(),
                                                    static_cast<std::int64_t>(sample->totalSampleSize()),
                                                    sample->isKeyframe, EncodedSample{sample}});
    }
    return frames;
}

void exportMinute(benchmark::State& state) {
    av_log_set_level(AV_LOG_ERROR);
    const auto frames = minuteOfFrames();
    std::int64_t bytes = 0;
    for (const auto& frame : frames) bytes += frame.byteCount;
    const auto directory = std::filesystem::temp_directory_path() / ("zelvor-export-bench-" + uniqueToken());
    createDirectory(directory);
    int run = 0;
    for (auto _ : state) {
        const auto path = directory / ("clip-" + std::to_string(run++) + ".mp4");
        Task<void> task = MP4Exporter::exportMovie(frames, frames.back().coverageEnd(), path);
        task.wait();
        task.result();
        // Deleting the clip is kept out of the measured time, and doing it on every pass keeps
        // finished clips from piling up on the disk.
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    removeTree(directory);
    state.counters["clip_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}

} // namespace

// Wall time is what counts here, since CPU time would leave out the waiting on the disk.
BENCHMARK(exportMinute)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
