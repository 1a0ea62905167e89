// Re-encodes the selected interval of a 60 s, 1920 x 1080, 15 frames per
// second clip and reports the wall time as a ratio to the clip's duration
// ("ratio" below 1 means faster than real time). Two sources: a moving test
// picture on every frame, and a still screen (one frame a second, as the
// recorder writes idle checkpoints). The clips are made once with the ffmpeg
// command line in a temporary directory.
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

constexpr double kClipSeconds = 60;
constexpr double kStart = 0.5;

class BenchDirectory {
public:
    BenchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "zelvor-report-input-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDirectory() { removeTree(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

BenchDirectory& benchDirectory() {
    static BenchDirectory directory;
    return directory;
}

// The clip as the recorder stores it: H.264 without B-frames, 1/600000 s ticks.
fs::path sourceClip(const std::string& name, const std::string& input) {
    const fs::path path = benchDirectory().path() / (name + ".mp4");
    if (fs::exists(path)) return path;
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i '" + input + "' -t " +
                                std::to_string(kClipSeconds) +
                                " -c:v libx264 -preset veryfast -bf 0 -g 15 -b:v 4M -pix_fmt yuv420p"
                                " -video_track_timescale 600000 -movflags +faststart -y '" +
                                path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

void reencode(benchmark::State& state, const std::string& name, const std::string& input) {
    av_log_set_level(AV_LOG_ERROR);
    const fs::path source = sourceClip(name, input);
    double totalSeconds = 0;
    int runs = 0;
    for (auto _ : state) {
        const fs::path output = benchDirectory().path() / (name + "-out.mp4");
        fs::remove(output);
        const auto began = std::chrono::steady_clock::now();
        ClipReader reader(source);
        const auto result = CaptureReviewPreparation::exportSelection(reader, kStart, reader.durationSeconds(), output);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(result);
        totalSeconds += elapsed;
        ++runs;
        state.counters["frames"] = static_cast<double>(result.frameCount);
        state.counters["MB"] = static_cast<double>(result.byteCount) / 1e6;
    }
    state.counters["ratio"] = totalSeconds / runs / kClipSeconds;
}

void moving(benchmark::State& state) { reencode(state, "moving", "testsrc2=size=1920x1080:rate=15"); }
void still(benchmark::State& state) { reencode(state, "still", "smptehdbars=size=1920x1080:rate=1"); }

} // namespace

BENCHMARK(moving)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(still)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_MAIN();
