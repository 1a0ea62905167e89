// The whole recording road on real parts: the controller drives the capture
// engine against the test's own Xvfb while xdotool and xsetroot change the
// screen, then saves the last 30 s into a temporary captures root with the
// pass-through exporter. The clip is checked with ffprobe and ffmpeg.
// Bounds are generous: this runs beside other builds.
#include "ZelvorCore/ControllerTestSupport.hpp"
#include "ZelvorCore/CorePrinters.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/MovieInspection.hpp"
#include "Support/XvfbFixture.hpp"

#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/Engine/CaptureProbes.hpp"
#include "ZelvorCore/Engine/ScreenCapturePlatform.hpp"
#include "ZelvorPlatform/X11/DisplayProbe.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

constexpr double kPatience = 60;
constexpr double kRecordSeconds = 6;

// Moves the pointer and repaints the root window until destroyed.
class ScreenChanger {
public:
    explicit ScreenChanger(const XvfbFixture& xvfb)
        : thread_([this, &xvfb] {
              for (int i = 0; running_; ++i) {
                  xvfb.run({"xdotool", "mousemove", std::to_string(100 + (i * 37) % 1600),
                            std::to_string(100 + (i * 53) % 800)});
                  xvfb.run({"xsetroot", "-solid", i % 2 ? "#204080" : "#c08020"});
                  std::this_thread::sleep_for(std::chrono::milliseconds(40));
              }
          }) {}
    ~ScreenChanger() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(CaptureControllerEndToEnd, SavesTheLastSecondsOfARealRecordingAsAPlayableCapture) {
    XvfbFixture xvfb;
    TemporaryDirectory temp;
    ManualQueue main;
    auto sink = std::make_shared<MemoryLogSink>();

    CaptureController::Dependencies dependencies;
    dependencies.lifecycleLogger = Logger(sink, std::string(kRecorderLifecycleCategory));
    dependencies.teardownLogger = Logger(sink, std::string(kRecorderTeardownCategory));
    // As the application's factory makes them, on the test's X server.
    CaptureEngine::Options options;
    options.probes = std::make_shared<CaptureProbes>();
    DisplayProbe::Options displayOptions;
    displayOptions.displayName = xvfb.displayName();
    options.probes->display = std::make_shared<DisplayProbe>(displayOptions);
    options.platform = makeX11ScreenCapturePlatform({xvfb.displayName(), {}});
    options.teardownLogger = Logger(sink, std::string(kRecorderTeardownCategory));
    dependencies.factory = makeCaptureEngineFactory(std::move(options));
    CaptureController controller(main, CaptureConfiguration::applicationDefault(), std::move(dependencies));

    Task<> started = spawn(main, [&] { return controller.start(); });
    ASSERT_TRUE(main.runUntil([&] { return controller.isRecording().value(); }, kPatience))
        << controller.status().value() << " " << controller.lastError().value().value_or("");
    EXPECT_NO_THROW(started.result());

    {
        const ScreenChanger changing(xvfb);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRecordSeconds);
        main.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, kRecordSeconds + kPatience);
    }
    ASSERT_TRUE(controller.isRecording().value()) << controller.status().value();
    const double buffered = controller.bufferedSeconds().value();
    EXPECT_GT(buffered, 3);

    const fs::path root = temp.path() / "Zelvornic" / "Captures";
    bool snapshotReady = false;
    Task<CaptureBundle> saved = spawn(main, [&] {
        return controller.capture(30, root, [&] { snapshotReady = true; });
    });
    ASSERT_TRUE(main.runUntil([&] { return saved.isSettled(); }, kPatience));
    const CaptureBundle bundle = saved.result();
    EXPECT_TRUE(snapshotReady);

    // The capture directory: named by its id, both files, no staging left.
    EXPECT_EQ(entryNames(root), std::vector<std::string>{bundle.id});
    EXPECT_EQ(entryNames(bundle.directoryURL), (std::vector<std::string>{"clip.mp4", "manifest.json"}));

    const CaptureManifest manifest = CaptureManifest::decode(readRegularFileNoFollow(bundle.manifestURL));
    const Json keys = decodeJson(readRegularFileNoFollow(bundle.manifestURL));
    for (const char* key : {"v", "captureId", "capturedAt", "requestedSeconds", "actualSeconds",
                            "endedBeforeTriggerSeconds", "source", "gaps", "codec", "framesPerSecond",
                            "encodedFrameCount", "bufferedBytes", "selection", "networkCapture", "diagnostics",
                            "captureBackend"})
        EXPECT_TRUE(keys.contains(key)) << key;
    EXPECT_EQ(manifest.captureId, bundle.id);
    EXPECT_EQ(manifest.requestedSeconds, 30);
    EXPECT_EQ(manifest.codec, "h264");
    EXPECT_EQ(manifest.source.kind, "display");
    EXPECT_EQ(manifest.source.width, 1920);
    EXPECT_EQ(manifest.source.height, 1080);
    // Less than 30 s is buffered, so the clip is the whole ring up to the
    // trigger: at least what the last report showed, which is at most one
    // report interval (and some scheduling) old.
    const double frameInterval = 1.0 / controller.configuration().framesPerSecond;
    EXPECT_GE(manifest.actualSeconds, buffered - frameInterval);
    EXPECT_LE(manifest.actualSeconds, buffered + 2);

    // Playable: ffmpeg decodes every frame without an error.
    EXPECT_EQ(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", bundle.clipURL.string(), "-f",
                                 "null", "-"}),
              0);

    // ffprobe writes its answer beside the clip, so it comes after the listing above.
    const auto probe = probeMovie(bundle.clipURL);
    ASSERT_EQ(probe.at("streams").size(), 1u);
    const auto& stream = probe.at("streams")[0];
    EXPECT_EQ(stream.at("codec_name"), "h264");
    EXPECT_EQ(stream.at("width"), 1920);
    EXPECT_EQ(stream.at("height"), 1080);
    EXPECT_EQ(probe.at("packets").size(), static_cast<std::size_t>(manifest.encodedFrameCount));
    const double duration = std::stod(probe.at("format").at("duration").get<std::string>());
    EXPECT_NEAR(duration, manifest.actualSeconds, frameInterval);

    controller.shutdown();
    Task<> teardown = controller.lastTeardown();
    ASSERT_TRUE(main.runUntil([&] { return teardown.isSettled(); }, kPatience));
}

} // namespace
