/*
 * Runs X11GrabSession against a private Xvfb and checks the frames, notifications and refusals it
 * gives back. Frames and drops arrive through the sample delegate and notifications through the
 * observer, all in one SessionLog, whose mutex and condition variable let the test thread wait for
 * them. Tests that care where deliveries run pass the executor of a WorkerQueue, so callbacks line
 * up on one thread that the test can hold up or drain. makeSession attaches the observer, one
 * input and one output; tests that expect frames then set the delegate before startRunning.
 */
#include "ZelvorPlatform/HostClock.hpp"
#include "ZelvorPlatform/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/X11GrabDisplay.hpp"
#include "ZelvorPlatform/X11GrabSession.hpp"

#include "Support/Nv12Probe.hpp"
#include "Support/ScreenInputXvfb.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <xcb/randr.h>

using namespace zelvor;
using zelvor::testing::ScreenInputXvfb;
using zelvor::testing::Yuv;
using Notification = ScreenInputSession::Notification;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// A serial worker thread standing in for the engine's media queue.
class WorkerQueue {
public:
    WorkerQueue() : thread_([this] { run(); }) {}
    // Setting done_ does not discard work: run() returns only once tasks_ is empty, so the join
    // waits for everything still queued. Whatever those tasks refer to must outlive the queue.
    ~WorkerQueue() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ++posted_;
        }
        wake_.notify_all();
    }
    // The returned function holds a bare pointer to this queue, so a session using it must be
    // gone, or at least stopped, before the queue is destroyed. The tests declare the queue ahead
    // of the session for that reason.
    ScreenInputSession::Executor executor() {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }
    // Waits until every task posted before the call has run.
    void drain() {
        std::mutex mutex;
        std::condition_variable ran;
        bool finished = false;
        // Relies on the queue being serial and first in, first out: when this marker runs, all
        // earlier tasks have finished. Calling drain from a task would deadlock, since the marker
        // could not start until that task returned.
        post([&] {
            std::lock_guard lock(mutex);
            finished = true;
            // Notified with the mutex held, so the waiter cannot wake, return and destroy the
            // local condition variable while this call is still using it.
            ran.notify_all();
        });
        std::unique_lock lock(mutex);
        ran.wait(lock, [&] { return finished; });
    }
    // A running total that never goes down as tasks finish, and that also counts the marker posted
    // by drain.
    int posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return done_ || !tasks_.empty(); });
                // Tested after the wait, so a set done_ with tasks left still takes the next one;
                // the thread ends only when both stop and emptiness hold.
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the lock released, so a task may block for long or post further work while
            // other threads can still post and read the count.
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int posted_ = 0;
    bool done_ = false;
    // Declared last because the thread enters run() during construction and at once uses the
    // mutex, the condition variable, the deque and the flag, which must already exist.
    std::thread thread_;
};

// Everything a session hands out, kept for the test to wait on and inspect.
class SessionLog {
public:
    struct Event {
        Notification notification;
        std::optional<ErrorInfo> error;
    };

    // Both callbacks capture this log, which must outlive their use by the session. They count as
    // late if they take the lock after close(), whichever thread they run on.
    ScreenInputSession::SampleDelegate delegate() {
        return {[this](const VideoFrame& frame) { record(frame); },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++drops_;
                    if (closed_) ++lateCallbacks_;
                    changed_.notify_all();
                }};
    }
    ScreenInputSession::Observer observer() {
        // Keeps notifications in the order they arrive, so tests can check the sequence. Events
        // after close() are not counted as late; tests compare the number of events instead.
        return [this](Notification notification, const std::optional<ErrorInfo>& error) {
            std::lock_guard lock(mutex_);
            events_.push_back({notification, error});
            changed_.notify_all();
        };
    }

    // True once the condition holds; false when it has not within the patience.
    // The condition runs under the log's lock and reads its fields directly.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        // The mutex is not recursive, so a condition that called frameCount(), events() or another
        // locking accessor here would deadlock. A condition that already holds returns at once.
        return changed_.wait_for(lock, kPatience, condition);
    }
    bool waitForFrames(std::size_t count) {
        return waitFor([&] { return frames_.size() >= count; });
    }
    bool waitForEvent(Notification notification) {
        return waitFor([&] {
            for (const auto& event : events_)
                if (event.notification == notification) return true;
            return false;
        });
    }
    // From here on any callback counts as late.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    std::size_t frameCount() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Returns a copy taken under the lock, so the test can walk it while more frames arrive. Older
    // entries keep their size, colour and time but have lost their storage.
    std::vector<VideoFrame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int drops() {
        std::lock_guard lock(mutex_);
        return drops_;
    }
    int lateCallbacks() {
        std::lock_guard lock(mutex_);
        return lateCallbacks_;
    }

    // Must be set before the session starts, since record() reads it without the lock. It also
    // runs without the lock, so a hook that blocks does not stop the test thread from using the
    // log.
    std::function<void(const VideoFrame&)> onFrame; // runs before the frame is recorded

private:
    void record(const VideoFrame& frame) {
        if (onFrame) onFrame(frame);
        std::lock_guard lock(mutex_);
        if (closed_) ++lateCallbacks_;
        // Keep the planes of the latest few only.
        if (frames_.size() >= 8) frames_[frames_.size() - 8].storage.reset();
        // With eight frames held, index 0 has just given up its storage, so after this push
        // indexes 1 to 8 still have theirs: exactly the last eight can be read for pixels.
        frames_.push_back(frame);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VideoFrame> frames_;
    std::vector<Event> events_;
    int drops_ = 0;
    int lateCallbacks_ = 0;
    bool closed_ = false;
};

class X11GrabSessionTest : public ::testing::Test {
protected:
    // Uses EXPECT and not ASSERT because gtest's fatal assertions need a function returning void.
    // After a failure here the test goes on with a session that may lack its input or output.
    std::unique_ptr<X11GrabSession> makeSession(int width = 640, int height = 360, int fps = 15) {
        auto session = std::make_unique<X11GrabSession>(X11GrabSession::Options{xvfb.displayName()});
        session->addObserver(log.observer());
        EXPECT_TRUE(session->addScreenInput({xvfb.rootWindow(), fps, true, false}));
        EXPECT_TRUE(session->addVideoOutput({width, height, true}));
        return session;
    }

    // A session made in a test body is a local there, so it is destroyed before this server and
    // the log that its callbacks write to.
    ScreenInputXvfb xvfb;
    SessionLog log;
};

bool isSourceUnavailableCode(long code) {
    return code == errorCode(ScreenInputError::deviceWasDisconnected) ||
           code == errorCode(ScreenInputError::deviceNotConnected) ||
           code == errorCode(ScreenInputError::screenCaptureFailed);
}

// The first RandR output of the server that drives a CRTC.
std::uint32_t activeOutput(const std::string& displayName) {
    // Returns 0 when the resources cannot be read or no output has a CRTC, so the caller has to
    // check for 0 before using the id.
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::uint32_t found = 0;
    // A null error pointer makes xcb drop the error and return a null reply. Replies are allocated
    // for the caller, hence the free calls here and in the loop, where freeing a null info does
    // nothing.
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr);
    if (resources) {
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources) && !found; ++i) {
            auto* info = xcb_randr_get_output_info_reply(
                connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp), nullptr);
            if (info && info->crtc != XCB_NONE) found = outputs[i];
            free(info);
        }
        free(resources);
    }
    xcb_disconnect(connection);
    return found;
}

} // namespace

TEST_F(X11GrabSessionTest, RecordsFramesOfTheOutputSizeWithRisingHostClockTimes) {
    auto session = makeSession();
    session->setSampleDelegate(log.delegate(), {});
    const double startedAt = hostClockSeconds();
    session->startRunning();
    ASSERT_TRUE(session->isRunning());

    // Change the screen while a couple of seconds are recorded.
    const std::uint8_t shades[] = {30, 220};
    // Parks the pointer near the bottom-right corner, far from the centre pixel that is compared
    // below.
    xvfb.run({"xdotool", "mousemove", "1900", "1060"});
    // Each step fills the screen with the other shade and waits for three more frames, so the
    // shade keeps changing right up to the end of the recording. The 60 second limit ends the loop
    // if frames stop coming.
    for (int step = 0; log.frameCount() < 30 && hostClockSeconds() - startedAt < 60; ++step) {
        xvfb.fill(shades[step % 2], shades[step % 2], shades[step % 2]);
        log.waitForFrames(log.frameCount() + 3);
    }
    ASSERT_TRUE(log.waitForFrames(30));
    session->stopRunning();
    const double stoppedAt = hostClockSeconds();

    const auto frames = log.frames();
    // Starting from startedAt makes the first comparison prove that even the first frame is
    // stamped after the start; the later ones prove strictly rising times.
    double previous = startedAt;
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 360);
        EXPECT_EQ(frame.colour, (VideoColour{ColourMatrix::bt601, ColourRange::limited}));
        EXPECT_GT(frame.presentationTime, previous);
        previous = frame.presentationTime;
    }
    EXPECT_LE(previous, stoppedAt);
    // x11grab paces its grabs: never faster than the configured rate.
    EXPECT_GE(frames.back().presentationTime - startedAt, (frames.size() - 1) / 15.0 - 0.1);

    int changes = 0;
    // Only the last eight frames still have their planes. At least 30 were asserted above, so the
    // unsigned subtraction cannot wrap.
    for (std::size_t i = frames.size() - 8; i + 1 < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].hasValidLayout());
        // In limited-range BT.601, grey 30 has a luma near 42 and grey 220 one near 205, so a
        // change of shade moves it by about 163. The threshold of 50 passes that and ignores small
        // differences.
        changes += std::abs(zelvor::testing::sampleAt(frames[i], 320, 180).y - zelvor::testing::sampleAt(frames[i + 1], 320, 180).y) > 50;
    }
    EXPECT_GE(changes, 1) << "the recorded screen never changed";
}

struct FillCase {
    std::uint8_t red, green, blue;
};

class X11GrabSessionFill : public X11GrabSessionTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(X11GrabSessionFill, AFillColourReadsBackInYuv) {
    const FillCase c = GetParam();
    const Yuv expected = zelvor::testing::bt601(c.red, c.green, c.blue);
    auto session = makeSession(960, 540);
    // Atomic because the hook sets it outside the log's lock. record() then locks and notifies
    // after the hook returns, so the waitFor below wakes up and sees the new value.
    std::atomic<bool> seen{false};
    log.onFrame = [&](const VideoFrame& frame) {
        // All four points have to match in the same frame. A frame that misses at one of them is
        // passed over, not failed, so only a run with no matching frame fails the test.
        for (const auto& [x, y] : {std::pair{0, 0}, {480, 270}, {100, 500}, {900, 40}})
            if (!zelvor::testing::isNear(zelvor::testing::sampleAt(frame, x, y), expected)) return;
        seen = true;
    };
    session->setSampleDelegate(log.delegate(), {});
    xvfb.run({"xdotool", "mousemove", "1900", "1060"});
    // Drawn before the start, so no frame has to wait for the colour to change.
    xvfb.fill(c.red, c.green, c.blue);
    session->startRunning();

    EXPECT_TRUE(log.waitFor([&] { return seen.load(); })) << "no frame showed the fill colour";
    session->stopRunning();
}

INSTANTIATE_TEST_SUITE_P(Colours, X11GrabSessionFill,
                         ::testing::Values(FillCase{255, 0, 0}, FillCase{0, 255, 0}, FillCase{0, 0, 255},
                                           FillCase{255, 255, 255}, FillCase{128, 128, 128}),
                         [](const auto& info) {
                             // Six hex digits and the terminator need seven bytes: FillCase{255,
                             // 0, 0} becomes ff0000. Test names have to be unique and
                             // alphanumeric, which this gives for the five colours.
                             char name[8];
                             std::snprintf(name, sizeof name, "%02x%02x%02x", info.param.red, info.param.green,
                                           info.param.blue);
                             return std::string(name);
                         });

TEST_F(X11GrabSessionTest, ALostServerIsARuntimeErrorOfAnUnavailableSource) {
    auto session = makeSession();
    session->setSampleDelegate(log.delegate(), {});
    session->startRunning();
    // Two delivered frames prove that the grab is under way, so the kill ends a live run and not a
    // start still in progress.
    ASSERT_TRUE(log.waitForFrames(2));

    xvfb.kill();
    // didStopRunning is expected last, so once it is logged the runtimeError before it must be
    // there too and the events can be read without another wait.
    ASSERT_TRUE(log.waitForEvent(Notification::didStopRunning));
    EXPECT_FALSE(session->isRunning());
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].notification, Notification::runtimeError);
    ASSERT_TRUE(events[0].error);
    EXPECT_EQ(events[0].error->domain, kScreenInputErrorDomain);
    EXPECT_EQ(events[0].error->code, errorCode(ScreenInputError::deviceWasDisconnected));
    EXPECT_TRUE(isSourceUnavailableCode(events[0].error->code));
    EXPECT_EQ(events[1].notification, Notification::didStopRunning);

    session->stopRunning(); // the run has ended already: nothing more is posted
    EXPECT_EQ(log.events().size(), 2u);
}

TEST_F(X11GrabSessionTest, StopIsIdempotentAndNoCallbackFollowsIt) {
    WorkerQueue media;
    auto session = makeSession();
    session->setSampleDelegate(log.delegate(), media.executor());
    session->startRunning();
    ASSERT_TRUE(log.waitForFrames(3));

    session->stopRunning();
    // Closed only after the first stop has returned, so callbacks up to that point are allowed and
    // the second stop is covered by the late count.
    log.close();
    session->stopRunning();
    EXPECT_FALSE(session->isRunning());
    media.drain(); // deliveries already queued must not reach the delegate

    EXPECT_EQ(log.lateCallbacks(), 0);
    const auto events = log.events();
    // Two stops give one notification, and a stop that was asked for carries no error, unlike the
    // loss of the server.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].notification, Notification::didStopRunning);
    EXPECT_FALSE(events[0].error);
}

TEST_F(X11GrabSessionTest, AFrameReadyWhileTheLastOneWaitsIsDropped) {
    WorkerQueue media;
    auto session = makeSession(320, 180);
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    log.onFrame = [&](const VideoFrame&) {
        // Blocks the media thread until the test opens the gate. Since open stays true afterwards,
        // later frames pass straight through.
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
    };
    session->setSampleDelegate(log.delegate(), media.executor());
    session->startRunning();

    // The first frame holds the media queue; what the reader grabs meanwhile is
    // posted as drops behind it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Four posts are the held frame plus three more tasks behind it. The deadline lets the test go
    // on to fail its checks instead of hanging.
    while (media.posted() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    // The queue keeps its order, so the drops posted behind the first frame have run before a
    // second or third frame is recorded. That is why the drop count can be read right after this
    // wait.
    EXPECT_TRUE(log.waitForFrames(3));
    EXPECT_GE(log.drops(), 3);
    // Stopped explicitly while the gate still exists: the hook refers to the gate's variables,
    // which were declared after the session and so are destroyed before it.
    session->stopRunning();
}

TEST_F(X11GrabSessionTest, StartWithoutAServerIsARuntimeErrorAndDoesNotRun) {
    auto session = makeSession();
    // Killed only after makeSession has added the input, so that the failure falls to
    // startRunning.
    xvfb.kill();
    session->startRunning();
    EXPECT_FALSE(session->isRunning());
    // Read without waiting: the error has to be posted by the time startRunning returns. As no run
    // began, no didStopRunning follows, not even after the stopRunning below.
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].notification, Notification::runtimeError);
    ASSERT_TRUE(events[0].error);
    EXPECT_EQ(events[0].error->domain, kScreenInputErrorDomain);
    EXPECT_EQ(events[0].error->code, errorCode(ScreenInputError::deviceNotConnected));
    session->stopRunning();
    EXPECT_EQ(log.events().size(), 1u);
}

TEST_F(X11GrabSessionTest, InputsAndOutputsAreRefusedWhenTheyCannotBeUsed) {
    const std::uint32_t output = activeOutput(xvfb.displayName());
    ASSERT_NE(output, 0u);
    // The region can be looked up by a RandR output id or by the root window, and on this server
    // both cover the whole screen.
    EXPECT_EQ(x11DisplayRegion(xvfb.displayName(), output), (X11GrabRegion{0, 0, 1920, 1080}));
    EXPECT_EQ(x11DisplayRegion(xvfb.displayName(), xvfb.rootWindow()), (X11GrabRegion{0, 0, 1920, 1080}));
    EXPECT_FALSE(x11DisplayRegion(xvfb.displayName(), 0));
    EXPECT_FALSE(x11DisplayRegion(xvfb.displayName(), 0x7ffff0));
    // Appending a digit names another display: for number 42 this asks for :429.
    EXPECT_FALSE(x11DisplayRegion(":" + std::to_string(xvfb.number()) + "9", output)); // no such server

    X11GrabSession session(X11GrabSession::Options{xvfb.displayName()});
    EXPECT_FALSE(session.addScreenInput({0x7ffff0, 15, true, false}));
    // A valid output with a rate of 0, so the rate alone is the ground for refusal.
    EXPECT_FALSE(session.addScreenInput({output, 0, true, false}));
    EXPECT_TRUE(session.addScreenInput({output, 15, true, false}));
    // The same values were accepted a line earlier; now the session already has its one input. The
    // repeated video output below is refused in the same way.
    EXPECT_FALSE(session.addScreenInput({output, 15, true, false}));
    // The height is valid here and in the next call, so the odd width and then the zero width are
    // what is refused.
    EXPECT_FALSE(session.addVideoOutput({641, 360, true}));
    EXPECT_FALSE(session.addVideoOutput({0, 360, true}));
    EXPECT_TRUE(session.addVideoOutput({640, 360, true}));
    EXPECT_FALSE(session.addVideoOutput({640, 360, true}));
    // The refused calls must leave nothing behind, so each count stays at one.
    EXPECT_EQ(session.inputCount(), 1u);
    EXPECT_EQ(session.outputCount(), 1u);
    EXPECT_EQ(session.inputRegion(), (X11GrabRegion{0, 0, 1920, 1080}));
    session.removeAllInputs();
    session.removeAllOutputs();
    EXPECT_EQ(session.inputCount(), 0u);
    EXPECT_EQ(session.outputCount(), 0u);
}
