/*
 * Records a private Xvfb screen through X11GrabSession and checks frames, timing, errors and
 * shutdown. The fixture supplies the server, an X client that paints the screen, and a SessionLog
 * that collects callbacks from the session's threads. A test sets up the session while the server
 * is alive, sets the delegate, starts, waits on the log for frames or events, and stops. Held
 * frames keep their pool buffers, so a log that keeps its frames can use up the pool, after which
 * drops arrive instead. The last test reads the screen through X11GrabReader directly, without a
 * session.
 */
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/X11/X11GrabReader.hpp"
#include "ZelvorPlatform/X11/X11GrabSession.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"
#include "ZelvorPlatform/X11TestSupport.hpp"

#include "Support/WorkerQueue.hpp"
#include "Support/XvfbFixture.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <xcb/randr.h>

using namespace zelvor;
using zelvor::testing::Rgb;
using zelvor::testing::WorkerQueue;
using zelvor::testing::XClient;
using zelvor::testing::XvfbFixture;
using zelvor::testing::Yuv;
using Notification = ScreenInputSession::Notification;

namespace {

// An upper limit for waits on slow machines. The waits return as soon as their condition holds, so
// a passing test does not spend this time.
constexpr auto kPatience = std::chrono::seconds(30);

// Everything a session hands out, kept for the test to wait on and inspect.
class SessionLog {
public:
    struct Event {
        Notification notification;
        std::optional<ErrorInfo> error;
    };

    // The two callbacks receive a frame and a dropped frame respectively. Both capture this, so
    // the log must outlive the session; it does, being a fixture member while sessions are locals
    // of the tests.
    ScreenInputSession::SampleDelegate delegate() {
        return {[this](std::shared_ptr<const VideoFrame> frame) { record(std::move(frame)); },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++drops_;
                    if (closed_) ++lateCallbacks_;
                    changed_.notify_all();
                }};
    }
    // Keeps notifications in the order they arrive, which the error tests depend on. Unlike frames
    // and drops, they are not counted as late after close().
    ScreenInputSession::Observer observer() {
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
        return changed_.wait_for(lock, kPatience, condition);
    }
    bool waitForFrames(std::size_t count) {
        return waitFor([&] { return frames_.size() >= count; });
    }
    // Looks through all events since the log was made, so one that arrived before the call is
    // found too.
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
    // The copy shares ownership of the frames, so their pixels stay valid and their buffers stay
    // out of the pool for as long as it lives.
    std::vector<std::shared_ptr<const VideoFrame>> frames() {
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

    // Read without the lock on whichever thread delivers the frame, so it must be set before the
    // session starts.
    std::function<void(const VideoFrame&)> onFrame; // runs before the frame is recorded

private:
    void record(std::shared_ptr<const VideoFrame> frame) {
        // Called before the lock is taken, so a hook may block without stopping the test from
        // reading the log. What the hook has set is also in place before the notification below,
        // so a waiting condition sees it.
        if (onFrame) onFrame(*frame);
        std::lock_guard lock(mutex_);
        if (closed_) ++lateCallbacks_;
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Nothing is ever removed, so each entry holds one pool buffer until the log is destroyed. A
    // test that needs many frames has to ask makeSession() for a pool of at least that size.
    std::vector<std::shared_ptr<const VideoFrame>> frames_;
    std::vector<Event> events_;
    int drops_ = 0;
    int lateCallbacks_ = 0;
    bool closed_ = false;
};

class X11GrabSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<X11GrabSession> makeSession(int width = 640, int height = 360, int fps = 15,
                                                std::size_t framePoolCapacity = VideoFramePool::kCaptureCapacity) {
        auto session = std::make_unique<X11GrabSession>(X11GrabSession::Options{xvfb.displayName(), framePoolCapacity});
        session->addObserver(log.observer());
        // EXPECT is used because ASSERT returns without a value and so can't be used in a function
        // that returns a session.
        EXPECT_TRUE(session->addScreenInput({mainDisplay(), fps, true, false}));
        EXPECT_TRUE(session->addVideoOutput({width, height, true}));
        return session;
    }
    // Asks the server each time, so it must be called, directly or through makeSession(), before
    // the server is killed.
    std::uint32_t mainDisplay() const { return X11ScreenStream::shareableContent(xvfb.displayName()).mainDisplayID; }
    // The pointer out of the way of the pixels a test reads.
    void parkPointer() { client.movePointer(1919, 1079); }

    // Members are built in this order and destroyed in reverse. The server must come first,
    // because the client connects to it while being built, and it must still be there when the
    // client goes.
    XvfbFixture xvfb;
    XClient client{xvfb.displayName()};
    SessionLog log;
};

// Three different codes all mean that the screen can no longer be captured.
bool isSourceUnavailableCode(long code) {
    return code == errorCode(ScreenInputError::deviceWasDisconnected) ||
           code == errorCode(ScreenInputError::deviceNotConnected) ||
           code == errorCode(ScreenInputError::screenCaptureFailed);
}

} // namespace

TEST_F(X11GrabSessionTest, RecordsFramesOfTheOutputSizeWithRisingHostClockTimes) {
    // The log keeps every frame, so the pool must lend as many.
    auto session = makeSession(640, 360, 15, 40);
    session->setSampleDelegate(log.delegate(), {});
    // Taken before the start, so it is a lower bound for every frame's time.
    const double startedAt = hostClockSeconds();
    session->startRunning();
    ASSERT_TRUE(session->isRunning());

    // Change the screen while a couple of seconds are recorded.
    const Rgb shades[] = {{30, 30, 30}, {220, 220, 220}};
    parkPointer();
    // Each round paints the other shade and waits for three more frames, so that both shades are
    // recorded. A round starts with at most 29 frames and waits for at most 32, which the pool of
    // 40 can supply. The 60 seconds end the loop if frames stop coming.
    for (int step = 0; log.frameCount() < 30 && hostClockSeconds() - startedAt < 60; ++step) {
        client.fillRoot(shades[step % 2]);
        log.waitForFrames(log.frameCount() + 3);
    }
    ASSERT_TRUE(log.waitForFrames(30));
    session->stopRunning();
    const double stoppedAt = hostClockSeconds();

    const auto frames = log.frames();
    // Starting from startedAt makes the first frame prove that it is later than the start; each
    // one after that must be later than the one before.
    double previous = startedAt;
    int changes = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const VideoFrame& frame = *frames[i];
        ASSERT_TRUE(frame.hasValidLayout());
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 360);
        EXPECT_EQ(frame.colour, (VideoColour{ColourMatrix::bt601, ColourRange::limited}));
        EXPECT_GT(frame.presentationTime, previous);
        previous = frame.presentationTime;
        // Shades 30 and 220 have lumas of about 42 and 205, so a step of more than 50 can only
        // come from a repaint, not from rounding.
        if (i > 0)
            changes += std::abs(zelvor::testing::yuvAt(frame, 320, 180).y -
                                zelvor::testing::yuvAt(*frames[i - 1], 320, 180).y) > 50;
    }
    // The last time must not lie beyond the stop, which shows that frame times are on the same
    // clock as hostClockSeconds().
    EXPECT_LE(previous, stoppedAt);
    // x11grab paces its grabs: never faster than the configured rate.
    EXPECT_GE(frames.back()->presentationTime - startedAt, (frames.size() - 1) / 15.0 - 0.1);
    EXPECT_GE(changes, 1) << "the recorded screen never changed";
}

namespace zelvor::testing {
// Placed in the namespace of Rgb so that GoogleTest finds it. The channels are cast to int because
// a byte would be printed as a character.
static void PrintTo(const Rgb& c, std::ostream* os) { *os << int(c.r) << "," << int(c.g) << "," << int(c.b); }
} // namespace zelvor::testing

// Adds a colour parameter to the existing fixture, so these tests share its server, client and
// log.
class X11GrabSessionFill : public X11GrabSessionTest, public ::testing::WithParamInterface<Rgb> {};

TEST_P(X11GrabSessionFill, AFillColourReadsBackInYuv) {
    const Rgb colour = GetParam();
    const Yuv expected = zelvor::testing::expectedBt601VideoRange(colour);
    const auto near = [&](const Yuv& actual) {
        return std::abs(actual.y - expected.y) <= 2 && std::abs(actual.u - expected.u) <= 2 &&
               std::abs(actual.v - expected.v) <= 2;
    };
    auto session = makeSession(960, 540);
    // Atomic because the frame hook writes it without the log's lock while the waiting condition
    // reads it.
    std::atomic<bool> seen{false};
    // A frame counts only if all four points show the colour. Frames grabbed before the fill took
    // effect are passed over, not treated as failures.
    log.onFrame = [&](const VideoFrame& frame) {
        for (const auto& [x, y] : {std::pair{0, 0}, {480, 270}, {100, 500}, {900, 40}})
            if (!near(zelvor::testing::yuvAt(frame, x, y))) return;
        seen = true;
    };
    session->setSampleDelegate(log.delegate(), {});
    parkPointer();
    client.fillRoot(colour);
    session->startRunning();

    // The hook sets the flag before record() takes the lock and notifies, so the wait can't miss
    // the change.
    EXPECT_TRUE(log.waitFor([&] { return seen.load(); })) << "no frame showed the fill colour";
    session->stopRunning();
}

INSTANTIATE_TEST_SUITE_P(Colours, X11GrabSessionFill,
                         ::testing::Values(Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255},
                                           Rgb{128, 128, 128}),
                         [](const auto& info) {
                             // Six hex digits and the terminator need seven characters: pure red
                             // becomes ff0000.
                             char name[8];
                             std::snprintf(name, sizeof name, "%02x%02x%02x", info.param.r, info.param.g, info.param.b);
                             return std::string(name);
                         });

TEST_F(X11GrabSessionTest, ALostServerIsARuntimeErrorOfAnUnavailableSource) {
    auto session = makeSession();
    session->setSampleDelegate(log.delegate(), {});
    session->startRunning();
    // Frames must have arrived before the kill, so that the loss hits a running session. A failure
    // at the start gives another code.
    ASSERT_TRUE(log.waitForFrames(2));

    xvfb.kill();
    ASSERT_TRUE(log.waitForEvent(Notification::didStopRunning));
    EXPECT_FALSE(session->isRunning());
    const auto events = log.events();
    // The error comes first and the stop second, and there is nothing else. An observer can
    // therefore already know the cause when it hears that the run is over.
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
    // Declared before the session and so destroyed after it, because the session posts its
    // deliveries to this queue.
    WorkerQueue media;
    auto session = makeSession();
    session->setSampleDelegate(log.delegate(), media.executor());
    session->startRunning();
    ASSERT_TRUE(log.waitForFrames(3));

    session->stopRunning();
    // Closed only once stopRunning() has returned, since callbacks are still allowed up to that
    // point. From here on, any frame or drop counts as late.
    log.close();
    session->stopRunning();
    EXPECT_FALSE(session->isRunning());
    media.drain(); // deliveries already queued must not reach the delegate

    EXPECT_EQ(log.lateCallbacks(), 0);
    const auto events = log.events();
    // Two calls to stopRunning() yield a single notification, and a requested stop carries no
    // error.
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
    // Holds up the media queue inside the first delivery until the gate opens. The log stays
    // usable meanwhile, because the hook runs before the log's lock is taken.
    log.onFrame = [&](const VideoFrame&) {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
    };
    session->setSampleDelegate(log.delegate(), media.executor());
    session->startRunning();

    // The first frame holds the media queue; what the reader grabs meanwhile is
    // posted as drops behind it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Four posts are the blocked frame and at least three drops queued behind it, which is where
    // the count of 3 below comes from.
    while (media.posted() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    // Later frames show that dropping is temporary. The queue runs in order, so the drops posted
    // behind the first frame have been delivered by the time a third frame arrives.
    EXPECT_TRUE(log.waitForFrames(3));
    EXPECT_GE(log.drops(), 3);
    session->stopRunning();
}

TEST_F(X11GrabSessionTest, ADelegateHoldingEveryBufferOfThePoolGetsDropsUntilItLetsGo) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const VideoFrame>> held;
    // Counted apart from held, because held is emptied halfway through while this total must go
    // on.
    std::size_t delivered = 0;
    int drops = 0;
    ScreenInputSession::SampleDelegate holder{[&](std::shared_ptr<const VideoFrame> frame) {
                                                  std::lock_guard lock(mutex);
                                                  held.push_back(std::move(frame));
                                                  ++delivered;
                                                  changed.notify_all();
                                              },
                                              [&] {
                                                  std::lock_guard lock(mutex);
                                                  ++drops;
                                                  changed.notify_all();
                                              }};
    // The pool has three buffers, so the holder owns all of them after three frames.
    auto session = makeSession(320, 180, 15, 3);
    session->setSampleDelegate(holder, {});
    session->startRunning();

    std::unique_lock lock(mutex);
    // Waiting for five drops shows that the reader keeps grabbing while the pool is empty, instead
    // of stalling or ending the run.
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return delivered >= 3 && drops >= 5; }));
    EXPECT_EQ(delivered, 3u) << "no frame is delivered while all three buffers are held";
    std::set<const std::uint8_t*> buffers;
    // The luma address identifies a buffer, so three different addresses mean that no buffer was
    // lent twice at the same time.
    for (const auto& frame : held) buffers.insert(frame->lumaPlane);
    EXPECT_EQ(buffers.size(), 3u);

    // Done under the lock, so no callback adds a frame while the list is emptied. All three
    // buffers go back to the pool here, and a total of 6 means three more frames after that.
    held.clear();
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return delivered >= 6; })) << "frames came back once released";
    for (const auto& frame : held) EXPECT_TRUE(buffers.count(frame->lumaPlane)) << "a pooled buffer is reused";
    // Released before stopping, because a callback may be waiting for this mutex and a stop that
    // waits for callbacks would then never return.
    lock.unlock();
    session->stopRunning();
}

TEST_F(X11GrabSessionTest, StartWithoutAServerIsARuntimeErrorAndDoesNotRun) {
    // The session is set up while the server still answers, because adding the input looks the
    // display up there. The kill that follows makes the start itself fail.
    auto session = makeSession();
    xvfb.kill();
    session->startRunning();
    EXPECT_FALSE(session->isRunning());
    const auto events = log.events();
    // No didStopRunning follows, as the session never ran. The code also differs from the one for
    // a server lost during a run.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].notification, Notification::runtimeError);
    ASSERT_TRUE(events[0].error);
    EXPECT_EQ(events[0].error->domain, kScreenInputErrorDomain);
    EXPECT_EQ(events[0].error->code, errorCode(ScreenInputError::deviceNotConnected));
    session->stopRunning();
    EXPECT_EQ(log.events().size(), 1u);
}

TEST_F(X11GrabSessionTest, InputsAndOutputsAreRefusedWhenTheyCannotBeUsed) {
    const std::uint32_t display = mainDisplay();
    ASSERT_NE(display, 0u);

    X11GrabSession session(X11GrabSession::Options{xvfb.displayName()});
    // The refused inputs must leave no trace: the valid one below is accepted although only one
    // input is allowed.
    EXPECT_FALSE(session.addScreenInput({0, 15, true, false}));
    EXPECT_FALSE(session.addScreenInput({0x7ffff0, 15, true, false})); // no such display
    EXPECT_FALSE(session.addScreenInput({display, 0, true, false}));
    EXPECT_TRUE(session.addScreenInput({display, 15, true, false}));
    EXPECT_FALSE(session.addScreenInput({display, 15, true, false})); // one input only
    // The region is the display's bounds on the X screen, taken when the input was added.
    EXPECT_EQ(session.inputRegion(), (DisplayBounds{0, 0, 1920, 1080}));
    // An odd width can't be halved for chroma, so it is refused here before any capture begins.
    EXPECT_FALSE(session.addVideoOutput({641, 360, true}));
    EXPECT_FALSE(session.addVideoOutput({0, 360, true}));
    EXPECT_TRUE(session.addVideoOutput({640, 360, true}));
    EXPECT_FALSE(session.addVideoOutput({640, 360, true}));
    EXPECT_EQ(session.inputCount(), 1u);
    EXPECT_EQ(session.outputCount(), 1u);
    session.removeAllInputs();
    session.removeAllOutputs();
    EXPECT_EQ(session.inputCount(), 0u);
    EXPECT_EQ(session.outputCount(), 0u);

    // The extra digit gives a different display number, where nothing listens. The same display ID
    // is then refused because it can't be looked up.
    X11GrabSession elsewhere(X11GrabSession::Options{xvfb.displayName() + "9"}); // no server there
    EXPECT_FALSE(elsewhere.addScreenInput({display, 15, true, false}));
}

TEST_F(X11GrabSessionTest, TheReaderGrabsOnlyItsRegion) {
    // Green covers the left half and blue the right half from x = 960. A reader that ignored its
    // offset would start in the green.
    client.showWindow(0, 0, 960, 1080, Rgb{0, 255, 0});
    client.showWindow(960, 0, 960, 1080, Rgb{0, 0, 255});
    parkPointer();
    X11GrabReader reader({xvfb.displayName(), DisplayBounds{960, 0, 960, 540}, 30, false});
    EXPECT_EQ(reader.width(), 960);
    EXPECT_EQ(reader.height(), 540);
    EXPECT_EQ(reader.pixelFormat(), AV_PIX_FMT_BGR0);

    std::optional<X11GrabReader::Picture> picture;
    // A read may come back without a picture, so it is tried up to 100 times.
    for (int attempt = 0; attempt < 100 && !picture; ++attempt) picture = reader.read();
    ASSERT_TRUE(picture);
    for (const auto& [x, y] : {std::pair{0, 0}, {959, 539}, {480, 270}}) {
        // Rows are stepped by the stride, not by the width, as they may be padded. Each pixel has
        // four bytes with blue first.
        const std::uint8_t* pixel = picture->data + y * picture->stride + x * 4;
        EXPECT_EQ(pixel[0], 255) << "blue at " << x << "," << y;
        EXPECT_EQ(pixel[1], 0) << "green at " << x << "," << y;
        EXPECT_EQ(pixel[2], 0) << "red at " << x << "," << y;
    }
    EXPECT_TRUE(reader.connectionAlive());
    // Reads may not fail at once after the kill, so up to 100 are allowed below before the missing
    // exception counts as a failure.
    xvfb.kill();
    EXPECT_THROW(
        {
            for (int attempt = 0; attempt < 100; ++attempt) reader.read();
        },
        PlatformError);
}
