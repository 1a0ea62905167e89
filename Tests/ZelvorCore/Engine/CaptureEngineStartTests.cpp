// Starting the engine with both backends: validation, display choice, output
// size and every way a start fails.
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/EngineFixture.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/Async/Cancellation.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace zelvor;
using namespace zelvor::testing;
using Kind = CaptureFailure::Kind;

namespace {

// Starts the engine against scripted platform and encoder objects and checks either what it set up
// or how the start failed. Each test changes the configuration, the displays or an error on the
// fixture first, since the engine reads them when it starts. Failures go through
// CaptureFailure::classify, which yields a value with domain, code, kind and message that can be
// compared whole. Two tables carry most cases, one for the output size and one for failed starts;
// the remaining tests cover the choice of display, cancellation in the middle of a start, and the
// factory.
CaptureFailure failureOf(std::exception_ptr error) { return CaptureFailure::classify(error); }

TEST_F(EngineTest, AStartedStreamRecordsTheMainDisplayAndReportsAtOnce) {
    startRecording();
    ASSERT_TRUE(platform->stream->configuration);
    const auto& c = *platform->stream->configuration;
    EXPECT_EQ(c.displayID, kDisplay);
    EXPECT_EQ(c.width, kWidth);
    EXPECT_EQ(c.height, kHeight);
    EXPECT_EQ(c.framesPerSecond, 15);
    EXPECT_TRUE(c.showsCursor);
    // The output has to be attached before the capture starts, so the order of the calls is part
    // of the check.
    EXPECT_EQ(platform->stream->calls, (std::vector<std::string>{"addOutput", "startCapture"}));
    ASSERT_EQ(encoder->sessionsMade.size(), 1u);
    EXPECT_EQ(encoder->sessionsMade[0].width, kWidth);
    EXPECT_EQ(encoder->sessionsMade[0].height, kHeight);
    EXPECT_EQ(encoder->sessionsMade[0].framesPerSecond, 15);
    EXPECT_EQ(encoder->sessionsMade[0].averageBitRate, 4'000'000);
    // This limit counts bytes and the average counts bits: 750,000 bytes are 6,000,000 bits, one
    // and a half times the average rate.
    EXPECT_EQ(encoder->sessionsMade[0].maximumBytesPerSecond, 750'000);

    ASSERT_FALSE(statuses.empty());
    const auto& status = lastStatus();
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.failure);
    EXPECT_EQ(status.source, (CaptureSource{"display", kDisplay, kWidth, kHeight}));
    // The report comes with the start itself, before any image has arrived, so the buffer is still
    // empty.
    EXPECT_EQ(status.seconds, 0);
    EXPECT_EQ(status.bytes, 0);
}

TEST_F(EngineTest, TheHealthTimerTicksEveryQuarterSecond) {
    startRecording();
    // Without a first image within 2 s the tick reports a stale source; it
    // needs the timer to find it.
    queue.advance(2.0);
    // A wait of exactly 2.0 s is not yet too long. The tick a quarter of a second later finds the
    // limit passed and reports it once.
    EXPECT_TRUE(reportedFailures().empty());
    queue.advance(0.25);
    EXPECT_EQ(reportedCodes(), std::vector<std::int64_t>{104});
}

// One row of the size table: the display's size, the widest output allowed and the output size
// expected from them.
struct SizeCase {
    int width, height, maximumWidth;
    int expectedWidth, expectedHeight;
};

// GoogleTest finds this overload through the argument's type and uses it in failure messages;
// without it a plain struct is printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " within " << c.maximumWidth << " gives " << c.expectedWidth << "x" << c.expectedHeight; }

// Combines the engine fixture with the table's parameter, so each row gets a fresh engine and
// platform.
class OutputSize : public EngineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OutputSize, KeepsTheAspectRatioWithEvenSides) {
    const auto& c = GetParam();
    // The row's display replaces the listed ones and is the main one, so the engine picks it
    // without a preference.
    platform->content.displays = {testDisplay(kDisplay, c.width, c.height, true)};
    configuration.maximumWidth = c.maximumWidth;
    startRecording();
    ASSERT_TRUE(platform->stream->configuration);
    EXPECT_EQ(platform->stream->configuration->width, c.expectedWidth);
    EXPECT_EQ(platform->stream->configuration->height, c.expectedHeight);
    // The status has to name the size of the recorded video, not that of the display.
    EXPECT_EQ(lastStatus().source->width, c.expectedWidth);
    EXPECT_EQ(lastStatus().source->height, c.expectedHeight);
}

// The width is limited first, the height follows in proportion, and each side is then cut down to
// an even number. 1280x801 needs no scaling but loses its odd line. 641x3 within 320 scales to a
// height of about 1.5, which would be cut to 0, so the lower bound of 2 applies.
INSTANTIATE_TEST_SUITE_P(Table, OutputSize,
                         ::testing::Values(SizeCase{3024, 1964, 1920, 1920, 1246}, // 1246.98 truncated
                                           SizeCase{1280, 801, 1920, 1280, 800},
                                           SizeCase{1366, 768, 1920, 1366, 768}, // never enlarged
                                           SizeCase{3840, 2160, 1920, 1920, 1080},
                                           SizeCase{641, 3, 320, 320, 2}),
                         [](const auto& info) {
                             // Builds a name such as 3024x1964Within1920Gives1920x1246. GoogleTest
                             // needs names that are unique and made of letters, digits and
                             // underscores, so the sizes are joined by words and not by
                             // punctuation.
                             const SizeCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "Within" +
                                    std::to_string(c.maximumWidth) + "Gives" + std::to_string(c.expectedWidth) + "x" +
                                    std::to_string(c.expectedHeight);
                         }); // at least 2

TEST_F(EngineTest, APreferredDisplayIsRecordedWhenListed) {
    platform->content.displays = {testDisplay(kDisplay, kWidth, kHeight, true), testDisplay(9, 1280, 720)};
    // The preference wins over the main display, which is listed too.
    preferredDisplay = 9;
    startRecording();
    EXPECT_EQ(platform->stream->configuration->displayID, 9u);
    EXPECT_EQ(lastStatus().source, (CaptureSource{"display", 9, 1280, 720}));
}

TEST_F(EngineTest, WithoutAPreferredDisplayAndNoMainOneTheFirstListedIsRecorded) {
    platform->content.displays = {testDisplay(11, 800, 600), testDisplay(12, 1024, 768)};
    // The main display's ID matches none of the listed ones, so the engine has to fall back on
    // list order and not fail.
    platform->content.mainDisplayID = 99;
    startRecording();
    EXPECT_EQ(platform->stream->configuration->displayID, 11u);
}

// One way for a start to fail. The script prepares the fixture before the engine starts, and the
// expected failure is compared in full, including its kind and message.
struct StartFailureCase {
    const char* name;
    std::function<void(EngineTest&)> script;
    CaptureFailure expected;
};

// Prints the row's name, since the script it holds has no readable form.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

// Gives each script a fixture of its own, so an error set for one row cannot reach the next.
class StartFailure : public EngineTest, public ::testing::WithParamInterface<StartFailureCase> {};

// The one failure shared by the rows that break a configuration limit. It does not say which value
// was wrong, so those rows differ only in their scripts.
const CaptureFailure kInvalidConfiguration("ZelvorCore.CaptureError", 0, Kind::other,
                                           "Invalid recording configuration.");

TEST_P(StartFailure, FailsTheStart) {
    const auto& c = GetParam();
    // Has to run before the start, because the start reads the configuration and meets the
    // scripted errors.
    c.script(*this);
    const auto error = startEngine();
    // A start that is still waiting has no outcome, so this comes before the error is looked at.
    ASSERT_TRUE(startTask.isSettled());
    ASSERT_TRUE(error);
    EXPECT_EQ(failureOf(error), c.expected);
}

// Builds an error as the stream would raise it. The rows expect its domain, code and text to come
// through classification unchanged, so the kind is the only part that classification adds.
PlatformError streamError(ScreenStreamError code) {
    return PlatformError(std::string(kScreenStreamErrorDomain), static_cast<long>(errorCode(code)), "stream says no");
}

// The first rows step just outside the limits of the configuration, for instance a width of 319 or
// a rate of 61. The next ones fail one stage of the stream's start each: listing the content,
// finding the display or window, making the encoder, adding the output and starting the capture.
// The last ones do the same for the screen input. Kinds differ even within one domain: -3804 is
// transient, -3812 is other and -3815 is an unavailable source.
INSTANTIATE_TEST_SUITE_P(
    Table, StartFailure,
    ::testing::Values(
        StartFailureCase{"width319", [](EngineTest& t) { t.configuration.maximumWidth = 319; }, kInvalidConfiguration},
        StartFailureCase{"fps0", [](EngineTest& t) { t.configuration.framesPerSecond = 0; }, kInvalidConfiguration},
        StartFailureCase{"fps61", [](EngineTest& t) { t.configuration.framesPerSecond = 61; }, kInvalidConfiguration},
        StartFailureCase{"checkpoint0_5", [](EngineTest& t) { t.configuration.idleCheckpointInterval = 0.5; },
                         kInvalidConfiguration},
        StartFailureCase{"checkpoint2_5", [](EngineTest& t) { t.configuration.idleCheckpointInterval = 2.5; },
                         kInvalidConfiguration},
        StartFailureCase{"checkpointNaN",
                         [](EngineTest& t) {
                             // NaN compares false with everything, so a check that only asks
                             // whether the value is too small or too large would let it through.
                             // This row requires that it is refused.
                             t.configuration.idleCheckpointInterval = std::numeric_limits<double>::quiet_NaN();
                         },
                         kInvalidConfiguration},
        StartFailureCase{"noDuration", [](EngineTest& t) { t.configuration.maximumDuration = 0; },
                         kInvalidConfiguration},
        StartFailureCase{"noBytes", [](EngineTest& t) { t.configuration.maximumBytes = 0; }, kInvalidConfiguration},
        StartFailureCase{"contentRefused",
                         [](EngineTest& t) {
                             t.platform->contentError =
                                 std::make_exception_ptr(streamError(ScreenStreamError::connectionInvalid));
                         },
                         CaptureFailure("Zelvornic.ScreenStream", -3804, Kind::transient, "stream says no")},
        StartFailureCase{"preferredDisplayMissing",
                         [](EngineTest& t) {
                             // A selected display that is missing fails the start. The engine does
                             // not switch to the main display, which would record a screen the
                             // user did not choose.
                             t.preferredDisplay = 42;
                         },
                         CaptureFailure("Zelvornic.Capture", 1, Kind::sourceUnavailable,
                                        "The selected display is unavailable. Rewind will resume when it returns.")},
        StartFailureCase{"noDisplays", [](EngineTest& t) { t.platform->content.displays.clear(); },
                         CaptureFailure("Zelvornic.Capture", 1, Kind::sourceUnavailable,
                                        "The selected display is unavailable. Rewind will resume when it returns.")},
        StartFailureCase{"windowMissing", [](EngineTest& t) { t.configuration.windowID = 42; },
                         CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other,
                                        "The selected window is unavailable (window 42).")},
        StartFailureCase{"encoderUnavailable",
                         [](EngineTest& t) {
                             // The encoder's code -22 is kept, but its domain and text are
                             // replaced by the engine's own, and the kind becomes an unavailable
                             // source.
                             t.encoder->creationError = ErrorInfo{kEncoderErrorDomain, -22, "no encoder"};
                         },
                         CaptureFailure("Zelvornic.Capture", -22, Kind::sourceUnavailable,
                                        "Your computer's video encoder is busy or unavailable. Rewind will retry.")},
        StartFailureCase{"outputRefused",
                         [](EngineTest& t) {
                             t.platform->stream->outputError =
                                 std::make_exception_ptr(streamError(ScreenStreamError::invalidParameter));
                         },
                         CaptureFailure("Zelvornic.ScreenStream", -3812, Kind::other, "stream says no")},
        StartFailureCase{"captureRefused",
                         [](EngineTest& t) {
                             // The capture itself fails here, after the output has been added,
                             // unlike the row before it.
                             t.platform->stream->startError =
                                 std::make_exception_ptr(streamError(ScreenStreamError::noCaptureSource));
                         },
                         CaptureFailure("Zelvornic.ScreenStream", -3815, Kind::sourceUnavailable, "stream says no")},
        StartFailureCase{"inputWithoutAccess",
                         [](EngineTest& t) {
                             // This backend needs access to the screen before anything else; the
                             // kind is permission, so it can be told apart from a display that is
                             // merely missing.
                             t.configuration.backend = CaptureBackend::avFoundation;
                             t.screenAccess = false;
                         },
                         CaptureFailure("Zelvornic.ScreenInput", -11836, Kind::permission,
                                        "The screen cannot be captured: the X display is not reachable.")},
        StartFailureCase{"inputWithAWindow",
                         [](EngineTest& t) {
                             // The screen input records whole displays, so setting a window is
                             // refused outright with a text of its own, not with the one for a
                             // missing window.
                             t.configuration.backend = CaptureBackend::avFoundation;
                             t.configuration.windowID = 5;
                         },
                         CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other,
                                        "This capture mode supports a selected display only.")},
        StartFailureCase{"inputDisplayInactive",
                         [](EngineTest& t) {
                             // The same missing display as in the stream row above, but this
                             // backend reports it in its own domain with code -11845.
                             t.configuration.backend = CaptureBackend::avFoundation;
                             t.preferredDisplay = 42;
                         },
                         CaptureFailure("Zelvornic.ScreenInput", -11845, Kind::sourceUnavailable,
                                        "The display to record is not active.")},
        StartFailureCase{"inputSessionRefused",
                         [](EngineTest& t) {
                             // The display exists and access is granted, yet the session will not
                             // take the input; the start has to fail and not go on without a
                             // source.
                             t.configuration.backend = CaptureBackend::avFoundation;
                             t.platform->session->acceptsInput = false;
                         },
                         CaptureFailure("Zelvornic.ScreenInput", -11814, Kind::sourceUnavailable,
                                        "The display to record is not available.")}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the limits in the table: 320 against 319, 60 against 61 and 2.0 against
// 2.5. Together they pin each comparison to include its limit.
TEST_F(EngineTest, TheLimitsOfAValidConfigurationAreAccepted) {
    configuration.maximumWidth = 320;
    configuration.framesPerSecond = 60;
    configuration.idleCheckpointInterval = 2.0;
    startRecording();
}

TEST_F(EngineTest, AnInvalidConfigurationCreatesNothing) {
    configuration.framesPerSecond = 0;
    // The configuration is checked before anything is made, so a refused start leaves no encoder
    // session or stream to take down.
    ASSERT_TRUE(startEngine());
    EXPECT_TRUE(encoder->sessionsMade.empty());
    EXPECT_EQ(platform->streamsMade, 0);
}

TEST_F(EngineTest, InvalidationWhileTheDisplaysAreListedCancelsTheStart) {
    // Keeps the list of displays pending, so the start is suspended at a known point when the
    // engine is invalidated.
    platform->holdContent = true;
    startEngine();
    ASSERT_FALSE(startTask.isSettled());
    engine->invalidate();
    // The list arrives normally after the invalidation. The resumed start must notice that the
    // engine is finished and end as cancelled, before it makes a stream or an encoder session.
    platform->heldContent->resolve(platform->content);
    queue.runUntilIdle();
    ASSERT_TRUE(startTask.isSettled());
    EXPECT_THROW(startTask.result(), CancellationError);
    EXPECT_EQ(platform->streamsMade, 0);
    EXPECT_TRUE(encoder->sessionsMade.empty());
}

TEST_F(EngineTest, ACancelledStartEndsWithACancellationError) {
    platform->holdContent = true;
    startEngine();
    // Here the task is cancelled and the engine is left alone; the result must be the same
    // cancellation, with no stream made once the list arrives.
    startTask.cancel();
    platform->heldContent->resolve(platform->content);
    queue.runUntilIdle();
    ASSERT_TRUE(startTask.isSettled());
    EXPECT_THROW(startTask.result(), CancellationError);
    EXPECT_EQ(platform->streamsMade, 0);
}

TEST_F(EngineTest, AUserStopDuringTheStartFailsItWithThatStop) {
    // Holds the start of the capture, so the stop can arrive after the stream exists but before
    // the start is complete.
    platform->stream->holdStart = true;
    startEngine();
    ASSERT_FALSE(startTask.isSettled());
    platform->stream->reportStop(ErrorInfo{std::string(kScreenStreamErrorDomain),
                                           static_cast<long>(errorCode(ScreenStreamError::userStopped)), "stopped"});
    queue.runUntilIdle();
    // The stream now says that it started. The stop reported earlier still decides the outcome,
    // otherwise the engine would count as running on a stream that has ended.
    platform->stream->heldStart->resolve();
    queue.runUntilIdle();
    ASSERT_TRUE(startTask.isSettled());
    const auto failure = failureOf(outcomeOf(startTask));
    EXPECT_EQ(failure.kind, Kind::userStopped);
    // The user's stop goes to the stop handler exactly once, with the same failure that the start
    // throws.
    ASSERT_EQ(userStops.size(), 1u);
    EXPECT_EQ(userStops[0], failure);
}

TEST_F(EngineTest, TheScreenInputStartsOnTheSelectedDisplayAtTheScaledSize) {
    configuration.backend = CaptureBackend::avFoundation;
    // 2560x1440 within a width of 1920 scales by three quarters to 1920x1080. The session's frames
    // are set to that size so that they agree with the output.
    platform->content.displays = {testDisplay(kDisplay, 2560, 1440, true)};
    platform->session->frameWidth = 1920;
    platform->session->frameHeight = 1080;
    startRecording();
    EXPECT_EQ(platform->sessionsMade, 1);
    // This backend uses a session only; no stream may be made beside it.
    EXPECT_EQ(platform->streamsMade, 0);
    ASSERT_TRUE(platform->session->input);
    EXPECT_EQ(platform->session->input->displayID, kDisplay);
    EXPECT_EQ(platform->session->input->framesPerSecond, 15);
    ASSERT_TRUE(platform->session->output);
    EXPECT_EQ(platform->session->output->width, 1920);
    EXPECT_EQ(platform->session->output->height, 1080);
    EXPECT_TRUE(platform->session->running);
    EXPECT_TRUE(lastStatus().running);
    EXPECT_EQ(lastStatus().source, (CaptureSource{"display", kDisplay, 1920, 1080}));
}

TEST_F(EngineTest, AScreenInputStartRefusedWithoutAccessTouchesNothing) {
    configuration.backend = CaptureBackend::avFoundation;
    screenAccess = false;
    // Makes the engine and spawns its start by hand, so that everything between the two steps is
    // visible in the test.
    makeEngine();
    startTask = spawn(queue, [e = engine]() -> Task<> { co_await e->start(); });
    queue.runUntilIdle();
    ASSERT_TRUE(startTask.isSettled());
    EXPECT_EQ(failureOf(outcomeOf(startTask)).code, -11836);
    // Access is checked before the session is made, so a refusal leaves neither a session nor an
    // encoder session behind.
    EXPECT_EQ(platform->sessionsMade, 0);
    EXPECT_TRUE(encoder->sessionsMade.empty());
}

TEST_F(EngineTest, TheFactoryMakesEnginesWithItsDefaultsAndTheControllersHandlers) {
    const auto factory = makeCaptureEngineFactory(options());
    int reports = 0;
    // The factory takes the options once; the configuration, the display and the two handlers come
    // with each call. The display passed here has to reach the stream, as the last check shows.
    auto session = factory(configuration, kDisplay, [&](const CaptureEngineStatus&) { ++reports; },
                           [](const CaptureFailure&) {});
    // The factory returns an interface. The cast shows that the concrete engine is behind it and
    // gives access to its queue.
    engine = std::dynamic_pointer_cast<CaptureEngine>(session);
    ASSERT_TRUE(engine);
    // Compares addresses: the engine must use this very queue, or advancing the clock here would
    // not drive it.
    EXPECT_EQ(&engine->queue(), &queue);
    auto started = spawn(queue, [session]() -> Task<> { co_await session->start(); });
    queue.runUntilIdle();
    ASSERT_TRUE(started.isSettled());
    EXPECT_FALSE(outcomeOf(started));
    // The single report is the one that a start sends at once. It proves that the handler given to
    // the factory is the one in use.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(platform->stream->configuration->displayID, kDisplay);
}

} // namespace
