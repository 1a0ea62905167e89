// The recording commands on real parts: the state's recorder records the
// test's own Xvfb with the capture engine and saves real clips with the
// pass-through exporter into a temporary captures root; the clips reach the
// editor and the review panel. Bounds are generous: this runs beside other builds.

#include "Support/ChildProcess.hpp"
#include "Support/XvfbFixture.hpp"
#include "ZelvorApp/X11Recorder.hpp"
#include "ZelvorApp/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

constexpr double kPatience = 60;

class RecordingCommandsX11Test : public AppStateFixture {
public:
    RecordingCommandsX11Test() {
        scriptedServices = true;
        makeRecorder = x11Recorder(logs, xvfb.displayName());
    }
    ~RecordingCommandsX11Test() override {
        if (state) stopX11Recorder(*state, queue, kPatience);
    }

    XvfbFixture xvfb;
};

TEST_F(RecordingCommandsX11Test, ARealClipReachesTheEditorAndThenTheReviewPanel) {
    AppState& state = makeState();
    installWindowCallbacks();
    state.start();
    ASSERT_TRUE(queue.runUntil([&] { return state.canCapture(); }, kPatience))
        << state.recorder().status().value() << " " << state.recorder().lastError().value().value_or("");
    EXPECT_FALSE(state.recording().startRequested.value());

    // Video only, no hosted service, the editor idle: the clip is selected.
    state.capture(false);
    ASSERT_TRUE(queue.runUntil([&] { return !state.recording().capturing.value(); }, kPatience));
    EXPECT_EQ(state.error.value(), std::nullopt);
    EXPECT_EQ(state.message.value(), "Video saved on this computer. No report requested.");
    ASSERT_TRUE(state.selected());
    const SavedCapture saved = *state.selected();
    EXPECT_TRUE(std::filesystem::is_regular_file(saved.clip()));
    EXPECT_TRUE(std::filesystem::is_regular_file(saved.directory / "manifest.json"));
    EXPECT_EQ(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", saved.clip().string(), "-f",
                                 "null", "-"}),
              0);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});

    // A report requested: the review panel opens and loads the new clip.
    windowCalls.clear();
    state.capture(true);
    const auto review = state.review().captureReview.value();
    ASSERT_TRUE(review);
    ASSERT_TRUE(queue.runUntil([&] { return !state.recording().capturing.value() && !review->loading().value(); },
                               kPatience));
    EXPECT_EQ(review->error().value(), std::nullopt);
    ASSERT_TRUE(review->capture().value());
    EXPECT_NE(review->capture().value()->id(), saved.id());
    EXPECT_GT(review->duration().value(), 0.5);
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openCaptureReview"});
    EXPECT_EQ(desktop.beeps, 0);
}

} // namespace
