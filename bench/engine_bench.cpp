// The capture engine's cost against ffmpeg's x11grab + libx264 on the same
// display: CPU seconds per recorded second and peak resident memory, on a
// still screen and on a screen a window keeps changing.
//
//   engine_bench [seconds]          (default 20)
//
// Everything runs as child processes of this one, each measured by wait4():
// the Xvfb server, a window animator (this program with --animate), the
// engine (this program with --record, production defaults on DISPLAY) and
// ffmpeg. Neither the server's nor the animator's time is counted.
#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include "Support/XvfbFixture.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

using namespace zelvor;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// --animate: a 1280x720 window whose stripes and square move 30 times a second.
int animate(const char* display) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t windowValues[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 200, 150, 1280, 720, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, windowValues);
    xcb_map_window(connection, window);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);
    for (int frame = 0;; ++frame) {
        for (int stripe = 0; stripe < 16; ++stripe) {
            const std::uint32_t colour = static_cast<std::uint32_t>(((stripe * 16 + frame * 5) % 256) << 16 |
                                                                    ((stripe * 40 + frame * 3) % 256) << 8 |
                                                                    ((255 - stripe * 16 + frame) % 256));
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t band{static_cast<std::int16_t>(stripe * 80), 0, 80, 720};
            xcb_poly_fill_rectangle(connection, window, gc, 1, &band);
        }
        const std::uint32_t white = 0xffffff;
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &white);
        const xcb_rectangle_t square{static_cast<std::int16_t>((frame * 17) % 1100),
                                     static_cast<std::int16_t>((frame * 11) % 560), 160, 160};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &square);
        xcb_flush(connection);
        if (xcb_connection_has_error(connection)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

// --record: the engine with every production default, on $DISPLAY, for the
// given seconds; prints what its last status reported.
int record(double seconds) {
    SerialQueue main("main");
    std::mutex mutex;
    std::optional<CaptureEngineStatus> last;
    const auto factory = makeCaptureEngineFactory();
    auto engine = factory(
        CaptureConfiguration::applicationDefault(), std::nullopt,
        [&](const CaptureEngineStatus& status) {
            std::lock_guard lock(mutex);
            last = status;
        },
        [](const CaptureFailure&) {});
    auto started = spawn(main, [engine]() -> Task<> { co_await engine->start(); });
    started.wait();
    try {
        started.result();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start failed: %s\n", error.what());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    CaptureEngineStatus status;
    {
        std::lock_guard lock(mutex);
        status = *last;
    }
    auto snapshot = spawn(main, [engine]() -> Task<CaptureSnapshot> { co_return co_await engine->snapshot(60); });
    snapshot.wait();
    std::size_t frames = 0;
    std::size_t keyframes = 0;
    try {
        for (const auto& frame : snapshot.result().frames) {
            ++frames;
            keyframes += frame.isKeyframe ? 1 : 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "snapshot failed: %s\n", error.what());
    }
    spawn(main, [engine]() -> Task<> { co_await engine->stop(); }).wait();
    std::printf("%lld %.3f %zu %zu %d\n", static_cast<long long>(status.bytes), status.seconds, frames, keyframes,
                status.failure ? 1 : 0);
    return status.failure ? 1 : 0;
}

struct Measured {
    double cpuSeconds = 0;
    double peakMiB = 0;
    std::string output;
    int status = -1;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs a program to its end, its stdout captured, measured by wait4().
Measured measure(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The teardown lines go to stderr when there is no journal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Measured m;
    char buffer[512];
    ssize_t count;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0) m.output.append(buffer, static_cast<std::size_t>(count));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

std::vector<std::string> environmentFor(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

struct Row {
    std::string screen;
    Measured engine;
    long long ringBytes = 0;
    double ringSeconds = 0;
    std::size_t frames = 0;
    std::size_t keyframes = 0;
    Measured ffmpeg;
};

Row runScreen(const std::string& self, const std::string& display, const std::string& screen, double duration) {
    const auto env = environmentFor(display);
    Row row;
    row.screen = screen;
    row.engine = measure({self, "--record", std::to_string(duration)}, env);
    std::sscanf(row.engine.output.c_str(), "%lld %lf %zu %zu", &row.ringBytes, &row.ringSeconds, &row.frames,
                &row.keyframes);
    row.ffmpeg = measure({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "15",
                          "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-t",
                          std::to_string(duration), "-i", display, "-c:v", "libx264", "-preset", "veryfast", "-tune",
                          "zerolatency", "-f", "null", "-"},
                         env);
    return row;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--animate") == 0) return animate(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--record") == 0) return record(std::atof(argv[2]));

    const double duration = argc >= 2 ? std::atof(argv[1]) : 20;
    char selfPath[4096];
    const ssize_t length = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (length <= 0) return 1;
    selfPath[length] = 0;

    testing::XvfbFixture xvfb;
    std::vector<Row> rows;
    rows.push_back(runScreen(selfPath, xvfb.displayName(), "still", duration));
    {
        testing::ChildProcess animator({{selfPath, "--animate", xvfb.displayName()}, -1, true, std::nullopt});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rows.push_back(runScreen(selfPath, xvfb.displayName(), "changing", duration));
    }

    const double ringLimitMiB = static_cast<double>(CaptureConfiguration::applicationDefault().maximumBytes) / 1048576.0;
    std::printf("%.0f s at 15 fps, %dx%d, on %s\n", duration, kWidth, kHeight, xvfb.displayName().c_str());
    std::printf("%-9s | %-58s | %-22s | %s\n", "screen", "engine: CPU s/s, peak RSS, ring bytes, span, frames (key)",
                "ffmpeg: CPU s/s, RSS", "engine/ffmpeg CPU");
    for (const auto& r : rows) {
        const double engineRate = r.engine.cpuSeconds / duration;
        const double ffmpegRate = r.ffmpeg.cpuSeconds / duration;
        std::printf("%-9s | %6.3f %7.1f MiB %7.2f MiB %5.1f s %5zu (%3zu)        | %6.3f %7.1f MiB | %5.3f%s\n",
                    r.screen.c_str(), engineRate, r.engine.peakMiB, static_cast<double>(r.ringBytes) / 1048576.0,
                    r.ringSeconds, r.frames, r.keyframes, ffmpegRate, r.ffmpeg.peakMiB,
                    ffmpegRate > 0 ? engineRate / ffmpegRate : NAN,
                    r.engine.status == 0 && r.ffmpeg.status == 0 ? "" : "  (a run failed)");
    }
    std::printf("goals: still < 0.1 x ffmpeg's CPU; changing <= ffmpeg's; peak RSS <= %.0f MiB (ring limit + 64)\n",
                ringLimitMiB + 64);
    return 0;
}
