// What the review's media work costs on a 60 s 1920x1080 clip at 15 frames a
// second (a keyframe every second, as the recorder writes): the six-picture
// filmstrip, the thumbnail, exact seeks to random times (median and worst of
// 50), and the player's CPU time per second of playback and its peak memory.
// The clip is made in a child process, so its encoder's memory does not count.
//
//   review_media_bench [directory]
#include "BenchArguments.hpp"
#include "Support/ClipFixture.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/ClipFrameSource.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorPlatform/Media/FrameExtractor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using WallClock = std::chrono::steady_clock;

double millisecondsSince(WallClock::time_point start) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

// User and system time of all the process's threads together, so decoding on the player's threads
// counts as well. The clip's encoder does not, as it ran in a child.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident and peak resident memory of this process, in MiB.
std::pair<double, double> memoryMiB() {
    // Reads the file word by word: after one of the two keys the next word is its number in kB,
    // and the other words pass as keys that match nothing. If the file cannot be read, both values
    // stay 0.
    std::ifstream status("/proc/self/status");
    std::string key;
    double rss = 0, hwm = 0;
    while (status >> key) {
        if (key == "VmRSS:") status >> rss;
        if (key == "VmHWM:") status >> hwm;
    }
    return {rss / 1024, hwm / 1024};
}

// Writing 5 here makes Linux set the peak (VmHWM) back to the current resident size, so the peak
// read after playback leaves out the filmstrip and the seeks before it.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The parent waits for the child and throws unless it exited with 0, which covers a child ended by
// a signal. It is called before main sets up its queue and player, so the fork does not copy a
// process with those running.
void makeClip(const std::filesystem::path& path) {
    const pid_t child = fork();
    if (child == 0) {
        zelvor::testing::FixtureClip clip;
        clip.width = 1920;
        clip.height = 1080;
        clip.times = zelvor::testing::steadyTimes(60, 15);
        clip.end = 60;
        // Fifteen frames at 15 a second put a keyframe at every full second.
        clip.keyframeInterval = 15;
        zelvor::testing::writeFixtureClip(path, clip);
        // Leaves without flushing the stdio buffers copied from the parent; a plain exit could
        // print the parent's pending text a second time.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the clip could not be made");
}

} // namespace

int main(int argc, char** argv) {
    using namespace zelvor;
    const bench::BenchArguments arguments(argc, argv, "[folder]");
    arguments.atMost(1);
    const auto given = arguments.path(1);
    const std::filesystem::path directory =
        given ? std::filesystem::path(*given) : std::filesystem::temp_directory_path() / ("zelvor-review-bench-" + uniqueToken());
    std::filesystem::create_directories(directory);
    const std::filesystem::path clip = directory / "clip.mp4";
    std::printf("making a 60 s 1920x1080 clip at 15 frames a second...\n");
    makeClip(clip);

    std::vector<double> stripTimes;
    // The middle of each sixth of the clip: 5, 15, 25, 35, 45 and 55 s.
    for (int i = 0; i < 6; ++i) stripTimes.push_back(60 * (i + 0.5) / 6);
    auto start = WallClock::now();
    const auto strip = FrameExtractor::images(clip, stripTimes, {240, 135});
    std::printf("filmstrip (6 pictures, %dx%d): %.1f ms\n", strip.front().width, strip.front().height,
                millisecondsSince(start));
    start = WallClock::now();
    const auto thumbnail = FrameExtractor::images(clip, {12.34}, {1120, 630});
    std::printf("thumbnail (%dx%d): %.1f ms\n", thumbnail.front().width, thumbnail.front().height,
                millisecondsSince(start));

    // Opened once, outside the timing, so the figures are for seeks in a clip that is already
    // open.
    ClipFrameSource source(clip, 2);
    // A fixed seed gives the same series of times on every run with the same library, so results
    // can be compared.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> anywhere(0, 60);
    std::vector<double> seeks;
    for (int i = 0; i < 50; ++i) {
        start = WallClock::now();
        source.pictureAt(anywhere(random));
        seeks.push_back(millisecondsSince(start));
    }
    std::sort(seeks.begin(), seeks.end());
    // With 50 sorted times, index 25 is the upper of the two middle ones. Both this index and the
    // printed count go with the loop's 50.
    std::printf("exact seek to a random time: median %.1f ms, worst %.1f ms (50 seeks)\n", seeks[25], seeks.back());

    const auto [rssBefore, peakBefore] = memoryMiB();
    resetPeakMemory();
    // Stands in for the application's main queue. It is declared before the player and so outlives
    // it.
    SerialQueue main("com.zelvornic.bench.main");
    std::atomic<int> pictures{0};
    ClipPlayer::Options options;
    options.main = main.ref();
    // The lambda must be mutable because each call replaces the picture it holds.
    options.sink = [&, held = PixelBuffer()](PixelBuffer buffer) mutable {
        held = std::move(buffer); // the view keeps the picture on screen until the next
        ++pictures;
    };
    const double playSeconds = 10;
    // Taken before the player is built, and read again once the block below has destroyed it, so
    // opening, seeking and closing are spread over the ten seconds too.
    const double cpuBefore = cpuSeconds();
    {
        ClipPlayer player(clip, std::move(options));
        // Playing 10 s from 5 s ends near 15 s, well inside the 60 s clip, so the end of the clip
        // does not cut the measurement short.
        player.seek(5);
        player.play();
        std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
        player.pause();
    }
    const double cpu = cpuSeconds() - cpuBefore;
    // The player is gone by now and resident memory may have dropped, but the peak still holds the
    // highest value since the reset.
    const auto [rssAfter, peakAfter] = memoryMiB();
    std::printf("player: %d pictures in %.0f s, CPU %.3f s per second of playback\n", pictures.load(), playSeconds,
                cpu / playSeconds);
    // An NV12 picture takes 1.5 bytes a pixel: 1920 x 1080 x 1.5 is 3,110,400 bytes, about 3.0
    // MiB.
    std::printf("player: peak resident %.1f MiB while playing (%.1f MiB before; one 1080p NV12 picture is %.1f MiB)\n",
                peakAfter, rssBefore, 1920.0 * 1080 * 1.5 / (1 << 20));
    (void)peakBefore;
    (void)rssAfter;
    // Only a folder the bench named itself is removed; one given on the command line stays, with
    // clip.mp4 in it.
    if (argc <= 1) removeTree(directory);
    return 0;
}
