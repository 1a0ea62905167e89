// The screen stream against a real X server: an Xvfb each test starts.
// Frame counts have generous bounds; nothing here measures time.

#include "Support/XvfbFixture.hpp"
#include "ZelvorPlatform/X11TestSupport.hpp"

#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;
using namespace std::chrono_literals;

namespace {

// Runs the screen stream against a private Xvfb server and checks the pictures, sample statuses,
// stalls, stops and errors it delivers. The fixture pairs the server with a second X client that
// paints the screen or grabs the server. A typical test starts a stream whose handlers write to a
// StreamLog, then waits on that log for a condition, because samples arrive while the test goes
// on. To count only what follows an event, a test notes the log's size first and passes it as the
// index to search from.
constexpr Rgb kBackground{200, 40, 90};
// Far enough from the background that the tolerance cannot confuse them: in BT.601 video range
// their luma is about 138 and 96.
constexpr Rgb kWindowColour{20, 220, 60};

// Compares in YUV, as the frame stores it, so the expected RGB colour is converted first. The
// tolerance absorbs rounding, and the separate checks show which component is off and where.
void expectColour(const VideoFrame& frame, int x, int y, Rgb colour, double tolerance = 3) {
    const auto actual = yuvAt(frame, x, y);
    const auto expected = expectedBt601VideoRange(colour);
    EXPECT_NEAR(actual.y, expected.y, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.u, expected.u, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.v, expected.v, tolerance) << "at " << x << "," << y;
}

// The same comparison as a plain answer, for use while polling, where a picture that does not
// match yet is no failure.
bool showsColour(const VideoFrame& frame, int x, int y, Rgb colour, double tolerance = 3) {
    const auto actual = yuvAt(frame, x, y);
    const auto expected = expectedBt601VideoRange(colour);
    return std::abs(actual.y - expected.y) <= tolerance && std::abs(actual.u - expected.u) <= tolerance &&
           std::abs(actual.v - expected.v) <= tolerance;
}

class X11ScreenStreamTest : public ::testing::Test {
protected:
    // The options let a derived fixture start its server without some extension. The server is
    // built before the client, which needs its display name.
    explicit X11ScreenStreamTest(XvfbFixture::Options options = {}) : xvfb_(options), client_(xvfb_.displayName()) {}

    X11ScreenStream::Options streamOptions() const {
        X11ScreenStream::Options options;
        options.displayName = xvfb_.displayName();
        return options;
    }

    // Asks the server anew on each call, so it needs a session and a display that can be listed.
    std::uint32_t mainDisplay() const { return X11ScreenStream::shareableContent(xvfb_.displayName()).mainDisplayID; }

    // The 15 is the frame rate, so one tick lasts about 67 ms; waits and bounds further down are
    // worked out from it.
    ScreenStreamConfiguration configuration(int width = 1920, int height = 1080, bool cursor = false) const {
        return {mainDisplay(), width, height, 15, cursor};
    }

    // Waits for a complete sample after index `from` whose picture shows the
    // colour at the point.
    std::optional<ScreenSample> waitForPicture(StreamLog& log, std::size_t from, int x, int y, Rgb colour) {
        // Filled from inside the predicate and left empty if the wait gives up, which callers must
        // check before using the frame.
        std::optional<ScreenSample> found;
        log.waitUntil([&](const StreamLog& l) {
            for (std::size_t i = from; i < l.samples().size(); ++i) {
                const auto& s = l.samples()[i];
                // Status and frame are tested before the colour, because idle, blank and similar
                // samples may carry no picture to read.
                if (s.status == ScreenFrameStatus::complete && s.frame && showsColour(*s.frame, x, y, colour)) {
                    found = s;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Declared before the client so that the client disconnects before its server goes away.
    XvfbFixture xvfb_;
    XClient client_;
};

} // namespace

TEST_F(X11ScreenStreamTest, ShareableContentListsTheRandrOutput) {
    const auto content = X11ScreenStream::shareableContent(xvfb_.displayName());
    ASSERT_EQ(content.displays.size(), 1u);
    const auto& display = content.displays.front();
    EXPECT_NE(display.id, 0u);
    EXPECT_NE(display.id, client_.root()); // a RandR output, not the whole-screen stand-in
    EXPECT_EQ(display.bounds, (DisplayBounds{0, 0, 1920, 1080}));
    EXPECT_TRUE(display.active);
    EXPECT_TRUE(display.connected);
    EXPECT_TRUE(display.primary);
    EXPECT_FALSE(display.name.empty());
    EXPECT_EQ(content.mainDisplayID, display.id);
}

struct OutputSize {
    int width, height;
};

// GoogleTest finds this by name and prints a failing parameter as 960x540 rather than as raw
// bytes.
void PrintTo(const OutputSize& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class X11ScreenStreamSizeTest : public X11ScreenStreamTest, public ::testing::WithParamInterface<OutputSize> {};

TEST_P(X11ScreenStreamSizeTest, CompleteFramesShowTheScreenAtTheConfiguredSize) {
    const auto size = GetParam();
    client_.fillRoot(kBackground);
    // Covers screen columns 0 to 959, so in a picture of any width the edge falls at the middle.
    client_.showWindow(0, 0, 960, 1080, kWindowColour); // the left half
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    // Taken before the start, so it is a lower bound for the time of every sample.
    const double startedAt = hostClockSeconds();
    stream.start(configuration(size.width, size.height), log.handlers());
    EXPECT_TRUE(stream.running());

    // Points are fractions of the output size. At 1280 wide, three quarters is column 960, which
    // is screen column 1440 and background; one quarter is column 320, screen column 480, inside
    // the window.
    const auto sample = waitForPicture(log, 0, size.width * 3 / 4, size.height / 2, kBackground);
    ASSERT_TRUE(sample) << "no complete frame showed the background";
    const auto& frame = *sample->frame;
    EXPECT_EQ(frame.width, size.width);
    EXPECT_EQ(frame.height, size.height);
    // Rows may be padded, so a stride can exceed the width and must be used to step from row to
    // row.
    EXPECT_GE(frame.lumaStride, size.width);
    EXPECT_GE(frame.chromaStride, size.width);
    EXPECT_EQ(frame.colour.matrix, ColourMatrix::bt601);
    EXPECT_EQ(frame.colour.range, ColourRange::limited);
    expectColour(frame, size.width / 4, size.height / 2, kWindowColour);
    // Close to the last row and column, so a picture that does not fill its buffer is caught.
    expectColour(frame, size.width - 2, size.height - 2, kBackground);
    EXPECT_DOUBLE_EQ(frame.presentationTime, sample->presentationTime);
    EXPECT_GE(sample->presentationTime, startedAt);
    EXPECT_LE(sample->presentationTime, hostClockSeconds());
    stream.stop();
    EXPECT_FALSE(stream.running());
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11ScreenStreamSizeTest,
                         ::testing::Values(OutputSize{1920, 1080}, OutputSize{960, 540}, OutputSize{1280, 720}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names; this gives At1920x1080.
                             return "At" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(X11ScreenStreamTest, IdleWhileNothingChangesThenCompleteWhenDrawn) {
    client_.fillRoot(kBackground);
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(960, 540), log.handlers());

    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));
    const std::size_t afterFirst = log.size();
    // Fifteen idle samples are about a second of a still screen at this rate.
    ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) { return l.count(ScreenFrameStatus::idle, afterFirst) >= 15; }));
    log.read([&](const StreamLog& l) {
        // A still screen sends no new pictures; one late damage report at most.
        EXPECT_LE(l.count(ScreenFrameStatus::complete, afterFirst), 1u);
        for (std::size_t i = afterFirst; i < l.samples().size(); ++i) {
            if (l.samples()[i].status == ScreenFrameStatus::idle) {
                EXPECT_FALSE(l.samples()[i].frame);
            }
        }
        // The log's read passes on what its callback returns; this callback only checks, so the
        // value is unused.
        return 0;
    });

    const std::size_t beforeDrawing = log.size();
    client_.showWindow(100, 100, 400, 300, kWindowColour);
    // The picture is half the screen's size, so the window spans columns 50 to 249 and rows 50 to
    // 199 in it, with this point inside. The point 900,500 checked below is screen 1800,1000,
    // outside the window.
    const auto drawn = waitForPicture(log, beforeDrawing, 150, 100, kWindowColour);
    ASSERT_TRUE(drawn) << "the new window never showed";
    expectColour(*drawn->frame, 900, 500, kBackground);
}

TEST_F(X11ScreenStreamTest, TicksAtRoughlyTheFrameRate) {
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    const double startedAt = hostClockSeconds();
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.samples().size() >= 30; }));
    const double elapsed = hostClockSeconds() - startedAt;
    stream.stop();
    // At 15 a second, 30 ticks cannot come sooner than about 2 s; a loaded
    // machine may make them later, never earlier.
    EXPECT_GT(elapsed, 1.5);
    log.read([](const StreamLog& l) {
        for (std::size_t i = 1; i < l.samples().size(); ++i)
            EXPECT_GT(l.samples()[i].presentationTime, l.samples()[i - 1].presentationTime);
        return 0;
    });
}

TEST_F(X11ScreenStreamTest, CursorIsDrawnOnlyWhenAsked) {
    client_.fillRoot(kBackground);
    // The picture is taken at full size, so the pointer is at 400,300 in it too, inside the box
    // scanned below.
    ASSERT_EQ(xvfb_.run({"xdotool", "mousemove", "400", "300"}), 0);

    auto cursorPixels = [&](bool showsCursor) {
        StreamLog log;
        X11ScreenStream stream(streamOptions());
        stream.start(configuration(1920, 1080, showsCursor), log.handlers());
        // EXPECT because the lambda returns a number, which a fatal assertion does not allow.
        EXPECT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));
        // Stopped before the log is read, so the last complete sample can no longer change.
        stream.stop();
        const auto sample = log.read([](const StreamLog& l) { return l.lastComplete(); });
        // Counts the pixels in a 50 by 50 box that are not background. The wider tolerance of 6
        // keeps small conversion differences out of the count, so zero can be demanded without a
        // cursor.
        int differing = 0;
        for (int y = 280; y < 330; ++y) {
            for (int x = 380; x < 430; ++x)
                differing += !showsColour(*sample->frame, x, y, kBackground, 6);
        }
        return differing;
    };
    EXPECT_EQ(cursorPixels(false), 0);
    EXPECT_GT(cursorPixels(true), 10);
}

TEST_F(X11ScreenStreamTest, PointerMovesMakeCompleteFramesOnlyWithTheCursorShown) {
    client_.fillRoot(kBackground);
    for (const bool showsCursor : {false, true}) {
        StreamLog log;
        // The log keeps every picture, so the pool must lend as many.
        auto options = streamOptions();
        options.framePoolCapacity = 16;
        X11ScreenStream stream(options);
        stream.start(configuration(960, 540, showsCursor), log.handlers());
        ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));
        // Some idle ticks first, so that changes left over from the fill have settled before
        // counting begins.
        ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::idle) >= 3; }));
        const std::size_t before = log.size();
        for (int step = 0; step < 10; ++step) {
            ASSERT_EQ(xvfb_.run({"xdotool", "mousemove", std::to_string(200 + step * 40), "400"}), 0);
            // The size is captured when the lambda is made, before the wait, so each move is
            // followed by at least one new sample. Without this, several moves could fall into one
            // tick and make a single picture.
            ASSERT_TRUE(log.waitUntil([&, n = log.size()](const StreamLog& l) { return l.samples().size() > n; }));
        }
        // The ten moves account for at least ten samples; two more give the last move time to
        // show.
        ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) { return l.samples().size() >= before + 12; }));
        stream.stop();
        // Without the cursor a pointer move changes nothing in the picture, so at most one late
        // complete frame is allowed. With it, ten moves must give at least three, a low bound that
        // tolerates merged ticks.
        const auto completes = log.read([&](const StreamLog& l) { return l.count(ScreenFrameStatus::complete, before); });
        if (showsCursor)
            EXPECT_GE(completes, 3u);
        else
            EXPECT_LE(completes, 1u);
    }
}

TEST_F(X11ScreenStreamTest, BlankWhileTheScreenSaverRuns) {
    client_.fillRoot(kBackground);
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));

    ASSERT_EQ(xvfb_.run({"xset", "s", "activate"}), 0);
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::blank) >= 3; }));
    // Noted while blank, so the search below cannot be satisfied by the picture sent before
    // blanking.
    const std::size_t whileBlank = log.size();
    ASSERT_EQ(xvfb_.run({"xset", "s", "reset"}), 0);
    // The first picture after blanking is sent whole.
    ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) {
        const auto last = l.lastComplete(whileBlank);
        return last && showsColour(*last->frame, 320, 180, kBackground);
    }));
    log.read([](const StreamLog& l) {
        for (const auto& sample : l.samples()) {
            if (sample.status == ScreenFrameStatus::blank) {
                EXPECT_FALSE(sample.frame);
            }
        }
        return 0;
    });
}

TEST_F(X11ScreenStreamTest, SuspendedWhileTheSessionIsInactive) {
    // Atomic because the stream reads it while the test writes it, and declared before the stream
    // so it outlives the callback that refers to it.
    std::atomic<bool> active{true};
    auto options = streamOptions();
    options.sessionIsActive = [&] { return active.load(); };
    StreamLog log;
    X11ScreenStream stream(options);
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));
    // An idle tick shows that the first picture is done with and the screen is still.
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::idle) >= 1; }));

    active = false;
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::suspended) >= 3; }));
    const std::size_t whileSuspended = log.size();
    active = true;
    // Nothing was drawn in between, so a complete frame here means that resuming sends the picture
    // again even though the screen is unchanged.
    ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) { return l.count(ScreenFrameStatus::complete, whileSuspended) >= 1; }));
}

TEST_F(X11ScreenStreamTest, StopsWithAConnectionErrorWhenTheServerDies) {
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));

    xvfb_.kill();
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return !l.stops().empty(); }));
    // Counted once the stop is in the log; since the stop comes last, this number must stay as it
    // is.
    const std::size_t samplesAtStop = log.size();
    const auto error = log.read([](const StreamLog& l) { return l.stops().front(); });
    EXPECT_EQ(error.domain, kScreenStreamErrorDomain);
    EXPECT_EQ(error.code, errorCode(ScreenStreamError::connectionInterrupted));
    EXPECT_FALSE(error.message.empty());
    // Nothing follows a stop: wait for the thread to end, then compare.
    for (int i = 0; i < 500 && stream.running(); ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above allows the thread up to 500 times 10 ms, 5 seconds, to end by itself.
    EXPECT_FALSE(stream.running());
    // Stopping a stream that has already ended is allowed and must not report a second stop.
    stream.stop();
    EXPECT_EQ(log.size(), samplesAtStop);
    EXPECT_EQ(log.read([](const StreamLog& l) { return l.stops().size(); }), 1u);
}

TEST_F(X11ScreenStreamTest, ReportsAStallWhileTheServerIsGrabbedAndStopsAnyway) {
    auto options = streamOptions();
    // Four intervals at 15 a second make a threshold of about 0.27 s without progress.
    options.stallIntervals = 4;
    StreamLog log;
    X11ScreenStream stream(options);
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.samples().size() >= 3; }));
    EXPECT_TRUE(log.read([](const StreamLog& l) { return l.stalls().empty(); }));

    // Another client's server grab holds every reply of the stream back.
    client_.grabServer();
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return !l.stalls().empty(); }));
    // The handler receives seconds, which must exceed the threshold of 4/15.
    EXPECT_GT(log.read([](const StreamLog& l) { return l.stalls().front(); }), 4.0 / 15.0);
    // A stall is reported once when it begins, not again on each tick it lasts.
    EXPECT_EQ(log.read([](const StreamLog& l) { return l.stalls().size(); }), 1u);

    // A stream stuck on a grabbed server still stops.
    stream.stop();
    EXPECT_FALSE(stream.running());
    const std::size_t samplesAtStop = log.size();
    // The replies held back can now arrive, and the stopped stream must not turn them into
    // samples. The 200 ms wait covers three tick lengths.
    client_.ungrabServer();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.size(), samplesAtStop);
}

TEST_F(X11ScreenStreamTest, StallEndsWhenTheGrabEnds) {
    auto options = streamOptions();
    options.stallIntervals = 4;
    StreamLog log;
    X11ScreenStream stream(options);
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.samples().size() >= 3; }));
    client_.grabServer();
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.stalls().size() == 1; }));
    const std::size_t during = log.size();
    client_.ungrabServer();
    // Five more samples show that the ticks have resumed, which must happen before a second grab
    // can count as a new stall.
    ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) { return l.samples().size() >= during + 5; }));
    // A second grab is a second stall.
    client_.grabServer();
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.stalls().size() == 2; }));
    client_.ungrabServer();
}

TEST_F(X11ScreenStreamTest, StopIsIdempotentAndSilencesEveryHandler) {
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.samples().size() >= 3; }));
    stream.stop();
    const std::size_t atStop = log.size();
    stream.stop();
    // Long enough for about four ticks, had the stream still been running.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.size(), atStop);
    EXPECT_FALSE(stream.running());
    // A stream object runs once: after a stop, start throws a logic error instead of a platform
    // error, and a new stream is needed.
    EXPECT_THROW(stream.start(configuration(640, 360), log.handlers()), std::logic_error);
}

TEST_F(X11ScreenStreamTest, StopFromAHandlerEndsTheStreamAfterIt) {
    std::atomic<int> calls{0};
    X11ScreenStream stream(streamOptions());
    ScreenStreamHandlers handlers;
    handlers.onSample = [&](const ScreenSample&) {
        ++calls;
        // This runs inside the stream's own callback, so a stop that waited for that callback to
        // finish would wait for itself. It has to return and let the stream end afterwards.
        stream.stop();
    };
    stream.start(configuration(640, 360), handlers);
    for (int i = 0; i < 500 && calls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    // At 15 a second the 300 ms would have brought about four more calls.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(stream.running());
    stream.stop();
}

TEST_F(X11ScreenStreamTest, AConsumerHoldingEveryPooledPictureGetsNoneUntilItLetsOneGo) {
    // Guards the list below, which the handler fills while the test reads and shortens it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const VideoFrame>> held;
    ScreenStreamHandlers handlers;
    handlers.onSample = [&](const ScreenSample& sample) {
        if (sample.status != ScreenFrameStatus::complete) return;
        std::lock_guard lock(mutex);
        // Keeping the shared pointer keeps the buffer on loan; it returns to the pool when the
        // last reference goes.
        held.push_back(sample.frame);
        changed.notify_all();
    };
    auto options = streamOptions();
    // Two held pictures use up the pool, so the third has no buffer until one is let go.
    options.framePoolCapacity = 2;
    X11ScreenStream stream(options);
    stream.start(configuration(320, 180), handlers);

    // Dark and light by turns, so each fill changes the whole screen and gives the stream a reason
    // to send.
    const Rgb shades[] = {{30, 30, 30}, {220, 220, 220}};
    auto heldCount = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };
    // The screen keeps changing for a second and more after both buffers are lent.
    for (int step = 0; step < 400 && heldCount() < 2; ++step) {
        client_.fillRoot(shades[step % 2]);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(heldCount(), 2u);
    // Twenty fills 70 ms apart take 1.4 s, a little over one tick each, so nearly every tick finds
    // a changed screen and still may not send.
    for (int step = 0; step < 20; ++step) {
        client_.fillRoot(shades[step % 2]);
        std::this_thread::sleep_for(70ms);
    }
    EXPECT_EQ(heldCount(), 2u) << "a picture was sent with no buffer free";

    // Painted while no buffer is free, so this picture can only be delivered after the release
    // below.
    client_.fillRoot({120, 120, 120});
    {
        std::unique_lock lock(mutex);
        // The address is noted before the reference is dropped, to recognise the buffer when it
        // comes back.
        const std::uint8_t* first = held.front()->lumaPlane;
        held.erase(held.begin());
        // One picture is left, so this waits for one new one. The wait gives up the mutex
        // meanwhile, which the handler needs to add it.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held.size() >= 2; }));
        EXPECT_EQ(held.back()->lumaPlane, first) << "the released buffer carries the next picture";
        // The change made while the pool was empty is not lost: the next picture shows the screen
        // as it is now.
        expectColour(*held.back(), 160, 90, {120, 120, 120});
    }
    stream.stop();
}

TEST_F(X11ScreenStreamTest, SharedMemorySegmentsArePrivateAndAlreadyRemoved) {
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(640, 360), log.handlers());
    EXPECT_TRUE(stream.usesSharedMemory());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));

    // /proc/sysvipc/shm: key shmid perms size cpid ...; a removed segment
    // still attached shows SHM_DEST (01000) in its mode.
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    // The first line holds the column names.
    std::getline(table, line);
    int ours = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0, creator = 0;
        std::string perms;
        fields >> key >> id >> perms >> size >> creator;
        // Segments created by other processes are listed too and say nothing about this stream.
        if (creator != getpid())
            continue;
        ++ours;
        // The mode is printed in octal. For 1600, the low nine bits give 0600, owner only, and the
        // 01000 bit marks the segment for removal.
        const int mode = std::stoi(perms, nullptr, 8);
        EXPECT_EQ(mode & 0777, 0600);
        EXPECT_NE(mode & 01000, 0) << "segment " << id << " is not marked for removal";
        // Key 0 is IPC_PRIVATE, so no other process can find the segment by a key.
        EXPECT_EQ(key, 0);
    }
    // Without this the test would pass with no segment examined.
    EXPECT_GE(ours, 1);
}

TEST_F(X11ScreenStreamTest, RefusesBadConfigurationsAndUnknownDisplays) {
    struct Case {
        ScreenStreamConfiguration configuration;
        long code;
    };
    // A real display, so the first four cases can fail only for their size or frame rate.
    const auto main = mainDisplay();
    // In order: an odd width, a zero height, a rate of 0, a rate of 61, a display that is not
    // listed, and display 0. The first four are bad parameters, the last two a missing source.
    const Case cases[] = {
        {{main, 641, 360, 15, false}, errorCode(ScreenStreamError::invalidParameter)},
        {{main, 640, 0, 15, false}, errorCode(ScreenStreamError::invalidParameter)},
        {{main, 640, 360, 0, false}, errorCode(ScreenStreamError::invalidParameter)},
        {{main, 640, 360, 61, false}, errorCode(ScreenStreamError::invalidParameter)},
        {{main + 12345, 640, 360, 15, false}, errorCode(ScreenStreamError::noCaptureSource)},
        {{0, 640, 360, 15, false}, errorCode(ScreenStreamError::noCaptureSource)},
    };
    for (const auto& c : cases) {
        X11ScreenStream stream(streamOptions());
        try {
            StreamLog log;
            stream.start(c.configuration, log.handlers());
            ADD_FAILURE() << "started with display " << c.configuration.displayID;
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.info().domain, kScreenStreamErrorDomain);
            EXPECT_EQ(error.info().code, c.code);
        }
        // A start that throws must leave the stream as it was, not running.
        EXPECT_FALSE(stream.running());
    }
}

TEST_F(X11ScreenStreamTest, WaylandSessionIsRefusedBeforeConnecting) {
    const char* previous = std::getenv("XDG_SESSION_TYPE");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    const auto main = client_.root(); // any id: the refusal comes first
    X11ScreenStream stream(streamOptions());
    StreamLog log;
    try {
        stream.start({main, 640, 360, 15, false}, log.handlers());
        ADD_FAILURE() << "a Wayland session was recorded";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, errorCode(ScreenStreamError::missingEntitlement));
        EXPECT_EQ(std::string(error.what()),
                  "Zelvornic records X11 sessions only. Log in with an X11 session to record your screen.");
    }
    // Listing displays is refused as well, which is why the id above comes from the client and not
    // from mainDisplay.
    EXPECT_THROW(X11ScreenStream::shareableContent(xvfb_.displayName()), PlatformError);
    // The environment is shared by all tests in the process, so it is put back; a variable that
    // was not set is removed rather than set to an empty string.
    if (previous)
        setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
    else
        unsetenv("XDG_SESSION_TYPE");
}

namespace {

class WithoutSharedMemory : public X11ScreenStreamTest {
protected:
    // The server is told to disable MIT-SHM, so the stream has to find out for itself that shared
    // memory is missing.
    WithoutSharedMemory() : X11ScreenStreamTest(XvfbFixture::Options{1920, 1080, 24, {"-extension", "MIT-SHM"}, 20000}) {}
};

class WithoutRandr : public X11ScreenStreamTest {
protected:
    // With RANDR disabled the server has no outputs to list.
    WithoutRandr() : X11ScreenStreamTest(XvfbFixture::Options{1920, 1080, 24, {"-extension", "RANDR"}, 20000}) {}
};

} // namespace

TEST_F(WithoutSharedMemory, GrabsThroughGetImage) {
    client_.fillRoot(kBackground);
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(960, 540), log.handlers());
    // The options still allow shared memory, so this is the stream's own fallback.
    EXPECT_FALSE(stream.usesSharedMemory());
    ASSERT_TRUE(waitForPicture(log, 0, 480, 270, kBackground));
}

TEST_F(X11ScreenStreamTest, GrabsThroughGetImageWhenSharedMemoryIsTurnedOff) {
    client_.fillRoot(kBackground);
    auto options = streamOptions();
    // Here the server does offer shared memory, so the option alone must keep the stream from
    // using it.
    options.allowSharedMemory = false;
    StreamLog log;
    X11ScreenStream stream(options);
    stream.start(configuration(960, 540), log.handlers());
    EXPECT_FALSE(stream.usesSharedMemory());
    ASSERT_TRUE(waitForPicture(log, 0, 480, 270, kBackground));
}

TEST_F(WithoutRandr, TheWholeScreenStandsInForTheDisplay) {
    const auto content = X11ScreenStream::shareableContent(xvfb_.displayName());
    ASSERT_EQ(content.displays.size(), 1u);
    const auto& display = content.displays.front();
    // With no output to name, the root window's id serves as the display id, and start accepts it
    // below.
    EXPECT_EQ(display.id, client_.root());
    EXPECT_EQ(display.bounds, (DisplayBounds{0, 0, 1920, 1080}));
    EXPECT_TRUE(display.primary);
    EXPECT_EQ(content.mainDisplayID, display.id);

    client_.fillRoot(kBackground);
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start({display.id, 640, 360, 15, false}, log.handlers());
    ASSERT_TRUE(waitForPicture(log, 0, 320, 180, kBackground));
}

TEST_F(X11ScreenStreamTest, StoppedWhileTheDisplayIsOffThenCompleteWhenItReturns) {
    const auto content = X11ScreenStream::shareableContent(xvfb_.displayName());
    ASSERT_EQ(content.displays.size(), 1u);
    // xrandr addresses outputs by name, and the list is empty once the output is off, so the name
    // is kept from before.
    const auto name = content.displays.front().name;
    client_.fillRoot(kBackground);
    StreamLog log;
    X11ScreenStream stream(streamOptions());
    stream.start(configuration(640, 360), log.handlers());
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::complete) >= 1; }));

    // Xvfb turns the CRTC off but then refuses to shrink the screen, so the
    // tool's status says nothing; the display list does.
    xvfb_.run({"xrandr", "--output", name, "--off"});
    // The stream keeps ticking with the status stopped while its display is off, instead of
    // ending.
    ASSERT_TRUE(log.waitUntil([](const StreamLog& l) { return l.count(ScreenFrameStatus::stopped) >= 3; }));
    EXPECT_TRUE(X11ScreenStream::shareableContent(xvfb_.displayName()).displays.empty());
    const std::size_t whileOff = log.size();
    ASSERT_EQ(xvfb_.run({"xrandr", "--output", name, "--auto"}), 0);
    ASSERT_TRUE(log.waitUntil([&](const StreamLog& l) {
        const auto last = l.lastComplete(whileOff);
        return last && showsColour(*last->frame, 320, 180, kBackground);
    }));
    // A display going off and on is not an error, so the stop handler was not called.
    EXPECT_TRUE(log.read([](const StreamLog& l) { return l.stops().empty(); }));
}

TEST_F(X11ScreenStreamTest, StartRefusesADisplayThatIsOff) {
    const auto content = X11ScreenStream::shareableContent(xvfb_.displayName());
    ASSERT_EQ(content.displays.size(), 1u);
    // Copied while the display is still listed, to give start an id that was valid a moment ago.
    const auto display = content.displays.front();
    xvfb_.run({"xrandr", "--output", display.name, "--off"});
    X11ScreenStream stream(streamOptions());
    StreamLog log;
    try {
        stream.start({display.id, 640, 360, 15, false}, log.handlers());
        ADD_FAILURE() << "started on a display that is off";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, errorCode(ScreenStreamError::noCaptureSource));
    }
}
