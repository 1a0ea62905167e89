// Recording across an X server restart, on the application's own parts: the
// production engine factory and lifecycle platform against the test's Xvfb
// (through DISPLAY) and a logind stand-in (through the system bus address).
// The server is killed while recording and started again on the same display
// number; recording must come back by itself.
//
// The main executor is a manual queue whose virtual time follows the steady
// clock, so the monitor's refresh attempts and the retry delays elapse as in
// the application. The schedule itself is tested on virtual time elsewhere;
// here every wait is a bounded poll.
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/DbusSessionFixture.hpp"
#include "Support/FakeLogindService.hpp"
#include "Support/XvfbFixture.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Each wait is bounded by this; the whole test takes some 15 s.
constexpr double kPatience = 25;

// Sets environment variables for the test's life, restoring them after.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::vector<std::pair<std::string, std::string>> values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the manual main queue with its virtual time kept up with real time.
class RealTimeMain {
public:
    explicit RealTimeMain(ManualQueue& main) : main_(main), start_(Clock::now()), base_(main.now()) {}

    bool runUntil(const std::function<bool()>& done, double timeoutSeconds = kPatience) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            main_.advanceTo(base_ + std::chrono::duration<double>(Clock::now() - start_).count());
            if (main_.runUntil(done, 0.02))
                return true;
            if (Clock::now() >= deadline)
                return false;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    ManualQueue& main_;
    Clock::time_point start_;
    double base_;
};

struct Rgb {
    int red, green, blue;
};

// The average colour of each frame of a clip, in order.
std::vector<Rgb> frameColours(const fs::path& clip) {
    const fs::path raw = clip.parent_path().parent_path() / "frames.rgb";
    if (ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", clip.string(), "-vf", "scale=1:1:flags=area",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", raw.string()}) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<Rgb> colours;
    std::array<unsigned char, 3> pixel{};
    while (in.read(reinterpret_cast<char*>(pixel.data()), pixel.size()))
        colours.push_back(Rgb{pixel[0], pixel[1], pixel[2]});
    return colours;
}

std::string describe(const CaptureController& controller) {
    std::string text = controller.status().value() + " (" + controller.lastError().value().value_or("no error") + ")";
    for (const auto& reason : controller.suspensions())
        text += " suspended: " + reason;
    return text;
}

TEST(CaptureControllerServerRestart, RecordingComesBackByItselfWhenTheXServerStartsAgain) {
    XvfbFixture xvfb;
    DbusSessionFixture bus;
    FakeLogindService logind(bus.address());
    const EnvironmentGuard environment({{"DISPLAY", xvfb.displayName()},
                                        {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
                                        {"XDG_SESSION_ID", logind.sessionID()}});
    TemporaryDirectory temp;
    ManualQueue main;
    RealTimeMain running(main);
    auto sink = std::make_shared<MemoryLogSink>();

    CaptureController::Dependencies dependencies;
    dependencies.platformMonitoring = CaptureController::productionPlatformMonitoring();
    dependencies.factory = CaptureController::productionFactory();
    dependencies.lifecycleLogger = Logger(sink, std::string(kRecorderLifecycleCategory));
    dependencies.teardownLogger = Logger(sink, std::string(kRecorderTeardownCategory));
    CaptureController controller(main, CaptureConfiguration::applicationDefault(), std::move(dependencies));
    const auto recordingFor = [&](double seconds) {
        return [&controller, seconds] {
            return controller.isRecording().value() && controller.bufferedSeconds().value() >= seconds;
        };
    };

    // Before: a blue screen.
    ASSERT_EQ(xvfb.run({"xsetroot", "-solid", "#2040c0"}), 0);
    Task<> started = spawn(main, [&] { return controller.start(); });
    ASSERT_TRUE(running.runUntil(recordingFor(1))) << describe(controller);
    EXPECT_NO_THROW(started.result());

    // The server goes away: the display is missing, not refused.
    xvfb.kill();
    ASSERT_TRUE(running.runUntil([&] { return controller.suspensions().contains("display_missing"); }))
        << describe(controller);
    EXPECT_FALSE(controller.isRecording().value());
    EXPECT_EQ(controller.phase().value(), CapturePhase::suspended) << describe(controller);

    // A new server on the same display, painted red.
    xvfb.restart();
    ASSERT_EQ(xvfb.run({"xsetroot", "-solid", "#c02020"}), 0);
    ASSERT_TRUE(running.runUntil(recordingFor(2))) << describe(controller);
    EXPECT_TRUE(controller.suspensions().empty());
    EXPECT_TRUE(controller.desiredRecording().value());
    EXPECT_FALSE(controller.needsScreenAccess());

    // The clip holds the new server's frames only.
    const fs::path root = temp.path() / "Captures";
    Task<CaptureBundle> saved = spawn(main, [&] { return controller.capture(30, root); });
    ASSERT_TRUE(running.runUntil([&] { return saved.isSettled(); }));
    const CaptureBundle bundle = saved.result();
    const std::vector<Rgb> colours = frameColours(bundle.clipURL);
    ASSERT_FALSE(colours.empty());
    EXPECT_LT(colours.front().blue, 120) << "a frame from before the restart";
    EXPECT_GT(colours.back().red, 150);
    EXPECT_LT(colours.back().green, 80);
    EXPECT_LT(colours.back().blue, 80);
    EXPECT_EQ(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", bundle.clipURL.string(), "-f",
                                 "null", "-"}),
              0);

    // The user's pause and start work on the new server too.
    Task<> paused = spawn(main, [&] { return controller.pause(); });
    ASSERT_TRUE(running.runUntil([&] { return paused.isSettled(); }));
    EXPECT_EQ(controller.phase().value(), CapturePhase::paused);
    Task<> restarted = spawn(main, [&] { return controller.start(); });
    ASSERT_TRUE(running.runUntil(recordingFor(1))) << describe(controller);
    EXPECT_NO_THROW(restarted.result());

    controller.shutdown();
    Task<> teardown = controller.lastTeardown();
    ASSERT_TRUE(running.runUntil([&] { return teardown.isSettled(); }));
}

} // namespace
