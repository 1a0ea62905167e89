// The screen input source on a real x11grab session, against the test's own Xvfb.
#include "ZelvorCore/Engine/AVScreenSource.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/X11/X11GrabSession.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"

#include "Support/XvfbFixture.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace zelvor;
using zelvor::testing::XvfbFixture;

namespace {

// An upper limit, not a delay: waitUntil returns as soon as its condition holds, so only a failing
// run takes the full 30 seconds.
constexpr auto kPatience = std::chrono::seconds(30);

// Handlers run on the media queue while the test waits on its own thread, so frames and failures
// are read and written under the mutex, and each addition signals the condition variable.
class AVScreenSourceOnX11 : public ::testing::Test {
protected:
    std::shared_ptr<AVScreenSource> makeSource() {
        AVScreenSource::Parameters parameters;
        // Asks the X server for its main display, so the server has to be running when the source
        // is made, not only when it starts.
        parameters.displayID = X11ScreenStream::shareableContent(xvfb.displayName()).mainDisplayID;
        parameters.width = 960;
        parameters.height = 540;
        parameters.fps = 15;
        parameters.mediaQueue = media.ref();
        parameters.stopGate = gate;
        parameters.handlers.onSample = [this](std::shared_ptr<const VideoFrame> frame) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
            changed.notify_all();
        };
        parameters.handlers.onFailure = [this](const CaptureFailure& failure) {
            std::lock_guard lock(mutex);
            failures.push_back(failure);
            changed.notify_all();
        };
        // The test keeps every frame, so the session's pool must lend as many.
        X11GrabSession::Options session{xvfb.displayName()};
        session.framePoolCapacity = 64;
        return AVScreenSource::create(std::move(parameters), {std::make_unique<X11GrabSession>(session), {}});
    }

    std::exception_ptr start(AVScreenSource& source) {
        // Real threads do the work here, so the call blocks until the start has settled; only then
        // is reading the result meaningful.
        const auto started = source.start();
        started.wait();
        try {
            started.result();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Deliveries may still be queued when the stop settles, so the media queue is drained before
    // returning. Do not call this with the mutex held: the queued handlers need it, and the drain
    // would wait for them forever.
    void stop(AVScreenSource& source) {
        source
            .stop(CaptureTeardownLog::begin(CaptureBackend::avFoundation, CaptureTeardownScope::engine,
                                            Logger(logSink, "recorder-teardown")))
            .wait();
        drainMedia();
    }

    // Returns once every job queued on the media queue before the call has run.
    void drainMedia() { media.sync([] {}); }

    // The condition is evaluated with the mutex held, so it reads frames and failures directly.
    // Calling frameCount() inside it would lock the same mutex twice. Returns false if the
    // condition still fails after the time limit.
    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, condition);
    }

    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    XvfbFixture xvfb;
    std::shared_ptr<AVSourceStopGate> gate = std::make_shared<AVSourceStopGate>();
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    std::vector<CaptureFailure> failures;
    SerialQueue media{"media"}; // last: gone before what its jobs touch
};

} // namespace

TEST_F(AVScreenSourceOnX11, RecordsUntilStoppedAndNothingFollows) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    ASSERT_TRUE(waitUntil([&] { return frames.size() >= 5; }));

    stop(*source);
    // stop() has already drained the queue, so this count should be final. The second drain would
    // bring out a frame queued after that, and the two counts would differ.
    const std::size_t delivered = frameCount();
    drainMedia();
    EXPECT_EQ(frameCount(), delivered);
    // Held for the rest of the test because the loop reads the frames directly. Being declared
    // after the source, the lock is released before the source is destroyed.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(failures.empty()) << "the stop is not a failure";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->width, 960);
        EXPECT_EQ(frames[i]->height, 540);
        if (i > 0) {
            // Strictly greater: two frames with the same time would fail as well.
            EXPECT_GT(frames[i]->presentationTime, frames[i - 1]->presentationTime);
        }
    }
    const auto lines = logSink->messages("recorder-teardown");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("event=sourceStopStarted"), std::string::npos);
    EXPECT_NE(lines[0].find("source_running=1 input_count=1 output_count=1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("event=sourceStopFinished"), std::string::npos);
    EXPECT_NE(lines[1].find("source_running=0 input_count=0 output_count=0"), std::string::npos) << lines[1];
}

TEST_F(AVScreenSourceOnX11, ALostServerIsReportedOnceAsAnUnavailableSource) {
    auto source = makeSource();
    ASSERT_FALSE(start(*source));
    ASSERT_TRUE(waitUntil([&] { return !frames.empty(); }));

    xvfb.kill();
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
    stop(*source); // waits out the session's reader, and with it every notification

    std::lock_guard lock(mutex);
    // The reports are complete at this point, since the stop has also drained the media queue. A
    // second entry would mean that a consequence of the lost server was reported on its own.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].domain, kScreenInputErrorDomain);
    EXPECT_EQ(failures[0].code, errorCode(ScreenInputError::deviceWasDisconnected));
    EXPECT_EQ(failures[0].kind, CaptureFailure::Kind::sourceUnavailable);
    // A lost display leaves the wish to record in place, so the engine may try again.
    EXPECT_TRUE(failures[0].canRetry());
    EXPECT_FALSE(failures[0].endsRecordingIntent());
    const auto lines = logSink->messages("recorder-teardown");
    ASSERT_EQ(lines.size(), 2u);
    // The session had ended by itself before the stop, hence 0 for running, but its input and
    // output stay attached until the teardown removes them.
    EXPECT_NE(lines[0].find("source_running=0 input_count=1 output_count=1"), std::string::npos) << lines[0];
}

TEST_F(AVScreenSourceOnX11, AStartWithoutTheServerFailsAsAnUnavailableSource) {
    auto source = makeSource(); // the display is looked up while the server still runs
    xvfb.kill();
    const auto outcome = start(*source);
    ASSERT_TRUE(outcome);
    const auto failure = CaptureFailure::classify(outcome);
    EXPECT_EQ(failure.domain, kScreenInputErrorDomain);
    // Only domain and kind are compared; the exact code is left open.
    EXPECT_EQ(failure.kind, CaptureFailure::Kind::sourceUnavailable);
    // A failed start is stopped like any other, and the stop must settle even though the server is
    // gone.
    stop(*source);
}
