// The capture engine's cost against ffmpeg's x11grab + libx264 on the same
// display: CPU seconds per recorded second and peak resident memory, on a
// still screen and on a screen a window keeps changing, and where the
// resident memory goes (/proc/<pid>/smaps) for the engine and for ffmpeg.
//
//   engine_bench [seconds]          (default 20)
//   engine_bench --soak [seconds]   (default 120 per backend)
//
// The soak records a changing screen with each backend (the screen stream,
// then x11grab) while busy threads, one per core, contend for the CPU, and
// samples the engine's resident memory every second.
//
// Everything runs as child processes of this one, each measured by wait4():
// the Xvfb server, a window animator (this program with --animate), the
// busy threads (--burn), the engine (this program with --record, production
// defaults on DISPLAY) and ffmpeg. Only the engine's and ffmpeg's time is
// counted.
#include "BenchArguments.hpp"
#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Base/ProcessMemory.hpp"

#include "ProcessMemory.hpp"
#include "Support/XvfbFixture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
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
using zelvor::bench::MemoryBreakdown;
using zelvor::bench::readMemoryBreakdown;
using zelvor::bench::residentMiB;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// --animate: a 1280x720 window whose stripes and square move 30 times a second.
int animate(const char* display) {
    // Draws until its connection to the server breaks; otherwise the parent has to end it.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits: the background pixel, then
    // override-redirect, which keeps a window manager from placing or framing the window.
    const std::uint32_t windowValues[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 200, 150, 1280, 720, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, windowValues);
    xcb_map_window(connection, window);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);
    for (int frame = 0;; ++frame) {
        for (int stripe = 0; stripe < 16; ++stripe) {
            // Packs red, green and blue into 0xRRGGBB, each kept within 0 to 255 by its remainder.
            // Stripe 2 in frame 10 has red 82, green 110 and blue 233. The blue sum cannot go
            // negative, as the last stripe still leaves 15.
            const std::uint32_t colour = static_cast<std::uint32_t>(((stripe * 16 + frame * 5) % 256) << 16 |
                                                                    ((stripe * 40 + frame * 3) % 256) << 8 |
                                                                    ((255 - stripe * 16 + frame) % 256));
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
            // 16 stripes of 80 pixels fill the width of 1280, so each frame repaints the whole
            // window.
            const xcb_rectangle_t band{static_cast<std::int16_t>(stripe * 80), 0, 80, 720};
            xcb_poly_fill_rectangle(connection, window, gc, 1, &band);
        }
        const std::uint32_t white = 0xffffff;
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &white);
        // The remainders keep the 160-pixel square inside the window: x is at most 1099 and y at
        // most 559, so its edges stay within 1280x720. Frame 70 puts it at 90, 210.
        const xcb_rectangle_t square{static_cast<std::int16_t>((frame * 17) % 1100),
                                     static_cast<std::int16_t>((frame * 11) % 560), 160, 160};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &square);
        // xcb buffers requests, so without the flush a frame would not be sure to reach the server
        // before the sleep.
        xcb_flush(connection);
        // The server has gone away, which is a normal end for this helper.
        if (xcb_connection_has_error(connection)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

// --record: the engine with every production default but the backend, on
// $DISPLAY, for the given seconds; prints what its last status reported.
int record(double seconds, CaptureBackend backend) {
    configureProcessMemory(); // as the application's entry does
    SerialQueue main("main");
    // Guards `last`, which the status handler writes and this thread reads while the engine is
    // still running.
    std::mutex mutex;
    std::optional<CaptureEngineStatus> last;
    const auto factory = makeCaptureEngineFactory();
    CaptureConfiguration configuration = CaptureConfiguration::applicationDefault();
    configuration.backend = backend;
    // The status handler refers to locals of this function, so the engine is stopped, and the stop
    // waited for, before they go. The failure handler does nothing, because a failure is read from
    // the last status instead.
    auto engine = factory(
        configuration, std::nullopt,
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
    // Copied before the closing snapshot, so the bytes and seconds printed describe the ring as
    // the recording left it.
    CaptureEngineStatus status;
    {
        std::lock_guard lock(mutex);
        status = *last;
    }
    // Asks for the last 60 s, so the frame counts cover at most that much, however long the
    // recording ran.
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
        // A failed snapshot does not end the run: the engine is still stopped and the line still
        // printed, with the frames counted so far.
        std::fprintf(stderr, "snapshot failed: %s\n", error.what());
    }
    spawn(main, [engine]() -> Task<> { co_await engine->stop(); }).wait();
    // parseRecord reads the first four numbers of this line in the same order, so the two must
    // change together. The failure flag comes last and is also the exit status, which is where the
    // parent looks for it.
    std::printf("%lld %.3f %zu %zu %d\n", static_cast<long long>(status.bytes), status.seconds, frames, keyframes,
                status.failure ? 1 : 0);
    return status.failure ? 1 : 0;
}

// --burn: one busy thread per core until killed.
int burn() {
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number of cores is unknown; one thread is started
    // then.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back([] {
            // volatile makes each step a real load and store, so the compiler cannot remove the
            // endless loop.
            volatile std::uint64_t x = 1;
            for (;;) x = x * 6364136223846793005ull + 1442695040888963407ull;
        });
    // The threads do not end, so this join holds the process until a signal kills it.
    for (auto& thread : threads) thread.join();
    return 0;
}

// What one child process cost. A status of -1 means that it did not exit by itself, for example
// because a signal ended it.
struct Measured {
    double cpuSeconds = 0;
    double peakMiB = 0;
    std::string output;
    int status = -1;
    // Resident memory sampled once a second while it ran.
    std::vector<double> residentSamples;
    // The last smaps breakdown taken before the run's last second.
    MemoryBreakdown breakdown;
};

// Joins the two parts of a timeval: 2 s and 500000 microseconds give 2.5.
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs a program to its end, its stdout captured, measured by wait4(); its
// memory is sampled every second while it runs, the breakdown only until
// `breakdownUntil` seconds (before the engine's closing snapshot).
Measured measure(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 double breakdownUntil) {
    int fds[2];
    // Both ends close when the child executes its program; the duplicate made on its stdout does
    // not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The teardown lines go to stderr when there is no journal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable strings, so the arguments are copied. The pointers are taken once the
    // copy is complete, since a growing vector could move the strings and leave them dangling; the
    // environment is handled the same way.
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
    // The parent must give up its write end, or the read below would not see the end of the output
    // when the child exits.
    close(fds[1]);

    Measured m;
    const auto began = std::chrono::steady_clock::now();
    auto nextSample = began + std::chrono::seconds(1);
    // One loop drains the pipe and keeps the sampling clock: poll sleeps until there is output or
    // the next sample is due. Draining as it goes also keeps the child from blocking on a full
    // pipe.
    for (;;) {
        pollfd entry{fds[0], POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSample -
                                                                                std::chrono::steady_clock::now());
        // Clamped at 0 because a negative timeout would make poll wait without limit when a sample
        // is already overdue.
        if (poll(&entry, 1, static_cast<int>(std::max<long long>(0, wait.count()))) > 0) {
            char buffer[512];
            const ssize_t count = read(fds[0], buffer, sizeof buffer);
            // The output has ended: the child has closed its stdout, normally by exiting.
            if (count <= 0) break;
            m.output.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        // The wait was cut down to whole milliseconds, so poll can return just before the sample
        // is due.
        if (std::chrono::steady_clock::now() < nextSample) continue;
        // Measured to the planned time, not the present one, so it takes the values 1, 2, 3 and so
        // on. The next time is also set from the plan, so the sampling does not drift by the cost
        // of reading /proc.
        const double elapsed = std::chrono::duration<double>(nextSample - began).count();
        nextSample += std::chrono::seconds(1);
        // 0 means that the process could not be read or has no resident memory left, and would
        // spoil the minimum.
        if (const double rss = residentMiB(pid); rss > 0) m.residentSamples.push_back(rss);
        // Each valid breakdown replaces the one before. For a 20 s run the limit is 19, so the
        // last one kept is from 18 s; a run of 2 s or less gets none and keeps the zeros.
        if (elapsed < breakdownUntil)
            if (auto breakdown = readMemoryBreakdown(pid); breakdown.valid) m.breakdown = breakdown;
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Reaps this one child and returns its own usage, so the server, the animator and the busy
    // threads are not counted in it.
    wait4(pid, &status, 0, &usage);
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // On Linux ru_maxrss is in KiB. It is the kernel's own peak, so it can lie above the highest
    // of the one-second samples.
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

std::vector<std::string> environmentFor(const std::string& display) {
    std::vector<std::string> env;
    // Drops the inherited DISPLAY before adding the new one, since with two entries a lookup could
    // find the old one. The 8 characters compared include the '=', so a longer name such as
    // DISPLAY_X is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

struct RecordResult {
    long long ringBytes = 0;
    double ringSeconds = 0;
    std::size_t frames = 0;
    std::size_t keyframes = 0;
};

RecordResult parseRecord(const std::string& output) {
    RecordResult r;
    // "1048576 20.000 300 20 0" gives 1048576 bytes, 20 s, 300 frames and 20 keyframes. Where the
    // output is empty or cut short, the remaining fields keep their zeros.
    std::sscanf(output.c_str(), "%lld %lf %zu %zu", &r.ringBytes, &r.ringSeconds, &r.frames, &r.keyframes);
    return r;
}

Measured measureEngine(const std::string& self, const std::string& display, const char* backend, double duration) {
    // The breakdown limit is one second short of the duration, so the closing snapshot's memory is
    // not taken for the recording's.
    return measure({self, "--record", std::to_string(duration), backend}, environmentFor(display), duration - 1);
}

// One screen's two measurements. They are taken one after the other, so the engine and ffmpeg do
// not compete for the CPU.
struct Row {
    std::string screen;
    Measured engine;
    RecordResult ring;
    Measured ffmpeg;
};

Row runScreen(const std::string& self, const std::string& display, const std::string& screen, double duration,
              const char* backend = "stream") {
    const auto env = environmentFor(display);
    Row row;
    row.screen = screen;
    row.engine = measureEngine(self, display, backend, duration);
    row.ring = parseRecord(row.engine.output);
    // Records the same display at the same size for the same time. The null output encodes the
    // frames and discards them, so no file writing is counted, and -nostdin keeps ffmpeg from
    // reading the terminal.
    row.ffmpeg = measure({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "15",
                          "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-t",
                          std::to_string(duration), "-i", display, "-c:v", "libx264", "-preset", "veryfast", "-tune",
                          "zerolatency", "-f", "null", "-"},
                         env, duration - 1);
    return row;
}

std::string selfPath() {
    char path[4096];
    // The link names the running program however it was started, so the children run the same
    // binary. readlink adds no terminating zero, hence the byte kept free and the zero written
    // below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("cannot find this program");
    path[length] = 0;
    return path;
}

// `ringMiB` is taken off the process's own memory in the last but one column: 90 MiB of its own
// with a 30 MiB ring shows 60. ffmpeg is passed 0, so there both columns agree.
void printBreakdown(const char* who, const MemoryBreakdown& b, double ringMiB) {
    std::printf("%-16s | %7.1f %7.1f | %7.1f %7.1f %6.1f %6.1f | %7.1f | %5.1f | %7.1f | %7.1f | %3d\n", who,
                b.libraryCleanMiB, b.libraryDirtyMiB, b.anonymousMiB, b.stacksMiB, b.sharedMemoryMiB, b.otherMiB,
                b.totalMiB(), ringMiB, b.ownMiB(), b.ownMiB() - ringMiB, b.threads);
}

int compare(double duration) {
    const std::string self = selfPath();
    testing::XvfbFixture xvfb;
    std::vector<Row> rows;
    // The still screen has to be measured first, before the animator below draws on the same
    // display.
    rows.push_back(runScreen(self, xvfb.displayName(), "still", duration));
    {
        testing::ChildProcess animator({{self, "--animate", xvfb.displayName()}, -1, true, std::nullopt});
        // Gives the animator time to connect and show its window before the measurement begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rows.push_back(runScreen(self, xvfb.displayName(), "changing", duration));
        rows.push_back(runScreen(self, xvfb.displayName(), "x11grab", duration, "x11grab"));
    }

    const double ringLimitMiB = static_cast<double>(CaptureConfiguration::applicationDefault().maximumBytes) / 1048576.0;
    std::printf("%.0f s at 15 fps, %dx%d, on %s; still and changing with the screen stream, x11grab on the changing "
                "screen\n",
                duration, kWidth, kHeight, xvfb.displayName().c_str());
    std::printf("%-9s | %-58s | %-22s | %s\n", "screen", "engine: CPU s/s, peak RSS, ring bytes, span, frames (key)",
                "ffmpeg: CPU s/s, RSS", "engine/ffmpeg CPU");
    for (const auto& r : rows) {
        // Divided by the requested duration, so the CPU spent on starting and on the closing
        // snapshot is spread over it. 2.0 s of CPU in a 20 s run is 0.100; against 4.0 s for
        // ffmpeg the ratio is 0.500.
        const double engineRate = r.engine.cpuSeconds / duration;
        const double ffmpegRate = r.ffmpeg.cpuSeconds / duration;
        std::printf("%-9s | %6.3f %7.1f MiB %7.2f MiB %5.1f s %5zu (%3zu)        | %6.3f %7.1f MiB | %5.3f%s\n",
                    r.screen.c_str(), engineRate, r.engine.peakMiB, static_cast<double>(r.ring.ringBytes) / 1048576.0,
                    r.ring.ringSeconds, r.ring.frames, r.ring.keyframes, ffmpegRate, r.ffmpeg.peakMiB,
                    ffmpegRate > 0 ? engineRate / ffmpegRate : NAN,
                    r.engine.status == 0 && r.ffmpeg.status == 0 ? "" : "  (a run failed)");
    }

    std::printf("\nresident memory (MiB) one second before the end, from /proc/<pid>/smaps:\n");
    std::printf("%-16s | %-15s | %-29s | %-7s | %-5s | %-7s | %-7s | %s\n", "", "libraries", "private", "", "", "",
                "own", "");
    std::printf("%-16s | %7s %7s | %7s %7s %6s %6s | %7s | %5s | %7s | %7s | %3s\n", "process", "clean", "dirty",
                "heap", "stacks", "SHM", "other", "total", "ring", "own", "- ring", "thr");
    for (const auto& r : rows) {
        printBreakdown(("engine " + r.screen).c_str(), r.engine.breakdown,
                       static_cast<double>(r.ring.ringBytes) / 1048576.0);
        printBreakdown(("ffmpeg " + r.screen).c_str(), r.ffmpeg.breakdown, 0);
    }
    std::printf("libraries clean: file pages shared with every process mapping the same files, which the kernel\n"
                "may drop at any time; own = total - libraries clean; own - ring = what the engine holds beyond\n"
                "its encoded frames.\n");
    // The goals are printed for the reader and not checked: the exit status is 0 whatever the
    // figures are, and a failed run is marked in its row.
    std::printf("goals: still < 0.1 x ffmpeg's CPU; changing <= ffmpeg's; own - ring <= 64 MiB; peak RSS <= %.0f MiB "
                "(ring limit + 64)\n",
                ringLimitMiB + 64);
    return 0;
}

// Records a changing screen with each backend while every core is busy.
int soak(double duration) {
    const std::string self = selfPath();
    testing::XvfbFixture xvfb;
    testing::ChildProcess animator({{self, "--animate", xvfb.displayName()}, -1, true, std::nullopt});
    // Started before either run and kept until both are over, so the backends are measured under
    // the same load.
    testing::ChildProcess burner({{self, "--burn"}, -1, true, std::nullopt});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("soak: %.0f s per backend, changing screen, %u busy threads, %dx%d at 15 fps, on %s\n", duration,
                std::max(1u, std::thread::hardware_concurrency()), kWidth, kHeight, xvfb.displayName().c_str());
    std::printf("%-8s | %-28s | %-9s | %-14s | %s\n", "backend", "RSS MiB: min, max, last", "peak", "ring MiB, span",
                "frames (key)");
    for (const char* backend : {"stream", "x11grab"}) {
        const Measured m = measureEngine(self, xvfb.displayName(), backend, duration);
        const RecordResult ring = parseRecord(m.output);
        // The first sample replaces both starting values. A run too short for a sample prints inf,
        // 0 and nan.
        double low = INFINITY, high = 0;
        for (double sample : m.residentSamples) {
            low = std::min(low, sample);
            high = std::max(high, sample);
        }
        std::printf("%-8s | %8.1f %8.1f %8.1f   | %7.1f   | %6.1f %5.1f s | %5zu (%3zu)%s\n", backend, low, high,
                    m.residentSamples.empty() ? NAN : m.residentSamples.back(), m.peakMiB,
                    static_cast<double>(ring.ringBytes) / 1048576.0, ring.ringSeconds, ring.frames, ring.keyframes,
                    m.status == 0 ? "" : "  (the run failed)");
        // Shows each row once its run is over, even when stdout goes to a file and is buffered.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const zelvor::bench::BenchArguments arguments(
        argc, argv, "[seconds] | --soak [seconds] | --burn | --record seconds [x11grab] | --animate display");
    // Without arguments this is empty, matches no mode below and leads to the comparison with its
    // default of 20 s.
    const std::string_view first = arguments.word(1).value_or("");
    if (first == "--animate") {
        arguments.atMost(2);
        if (!arguments.word(2)) arguments.refuse();
        // Passes argv itself, because xcb_connect needs a zero-terminated string.
        return animate(argv[2]);
    }
    if (first == "--record") {
        arguments.atMost(3);
        const auto backend = arguments.word(3);
        if (!arguments.word(2) || (backend && *backend != "x11grab")) arguments.refuse();
        // The fallback of 0 is not used, since a missing second word was refused above.
        return record(arguments.positiveNumber(2, 0),
                      backend ? CaptureBackend::avFoundation : CaptureBackend::screenCaptureKit);
    }
    if (first == "--burn") {
        arguments.atMost(1);
        return burn();
    }
    if (first == "--soak") {
        arguments.atMost(2);
        return soak(arguments.positiveNumber(2, 120));
    }
    arguments.atMost(1);
    // An unknown option also ends up here: "--foo" is not a number, so it stops the program with
    // the usage.
    return compare(arguments.positiveNumber(1, 20));
}
