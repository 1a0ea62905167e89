/*
 * Pins the exact text that the capture teardown and lifecycle logs write. The teardown tests feed
 * a manual clock and a memory sink to CaptureTeardownLog, which makes elapsed times and whole
 * lines predictable. The lifecycle test builds entries by hand and records them twice, the second
 * time after asking for a comma-decimal locale. The remaining tests fix the stage names, the error
 * domains each log lets through, and how exceptions of different types become a domain and a code.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Logging/CaptureLifecycleLog.hpp"
#include "ZelvorCore/Logging/CaptureTeardownLog.hpp"
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <clocale>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using namespace zelvor;

namespace {

// These bytes and the text below are the same value and must change together: 0x3f, 0x2a, 0x4b,
// 0x10 print as 3F2A4B10, in upper case with hyphens.
const Uuid kOperation({0x3f, 0x2a, 0x4b, 0x10, 0x88, 0xc1, 0x4e, 0x07, 0x9a, 0x55, 0x01, 0xd2, 0xee, 0x7c, 0x60, 0xb9});
const std::string kOperationText = "3F2A4B10-88C1-4E07-9A55-01D2EE7C60B9";

// Sets a comma-decimal locale for one test and restores the previous one.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        // A null locale argument only queries. The answer is copied into a string because the next
        // setlocale call may overwrite the storage it points to.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous ? previous : "C";
        // When the locale is not installed, setlocale returns null and changes nothing, so
        // active() is false and the destructor simply sets the same locale again.
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // The locale belongs to the whole process, so without this the tests that run later would
    // format numbers with commas.
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// A teardown log whose start time equals the clock's first reading, so elapsed time begins at
// zero. The log is given the sink and the clock's address, and members are built in declaration
// order, so both must stay declared above it.
struct TeardownFixture {
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    ManualClock clock{100.0};
    CaptureTeardownLog log{kOperation, 100.0, CaptureBackend::avFoundation, CaptureTeardownScope::engine,
                           Logger(sink, "recorder-teardown"), &clock};
};

} // namespace

// The index is cast to the stage, so the list must follow the enum's order: 0 is cleanupRequested
// and 14 is engineStopFinished. Inserting or moving a stage shifts the names after it and fails
// here.
TEST(CaptureTeardownLog, StageNamesAreTheirRawValues) {
    const std::vector<std::string_view> names{
        "cleanupRequested",   "waitingForStart",   "startSettled",       "waitingForPreviousCleanup",
        "sourceStopRequested", "cleanupFinished",  "mediaInvalidationStarted", "mediaInvalidated",
        "encoderInvalidated", "sourceStopStarted", "sourceStopFinished", "sourceStopFailed",
        "outputDetached",     "outputDetachFailed", "engineStopFinished"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto stage = static_cast<CaptureTeardownStage>(i);
        EXPECT_EQ(rawValue(stage), names[i]);
        // Checks the way back too, from the text to the same stage.
        EXPECT_EQ(fromRawValue<CaptureTeardownStage>(names[i]), stage);
    }
    EXPECT_EQ(rawValue(CaptureTeardownScope::controller), "controller");
    EXPECT_EQ(rawValue(CaptureTeardownScope::engine), "engine");
}

// Values that were not supplied print as -1, which keeps them apart from a real 0 or false.
// Without a failure the domain is "none" and the code 0. The case that carries a failure is
// expected at error level and the others at standard.
TEST(CaptureTeardownLog, LinesByteForByte) {
    struct Case {
        const char* name;
        CaptureTeardownStage stage;
        CaptureTeardownDetails details;
        // Added to the fixture's start of 100 s and printed in milliseconds: 0.0125 becomes
        // elapsed_ms=12.500000.
        double elapsedSeconds;
        std::string line;
        LogLevel level;
    };
    // The part that is the same in every case; the event name goes before it and the measured
    // values after it.
    const std::string head = "scope=engine operation=" + kOperationText + " backend=avFoundation ";
    const Case cases[] = {
        {"noCounts",
         CaptureTeardownStage::mediaInvalidationStarted,
         CaptureTeardownDetails(),
         0,
         "event=mediaInvalidationStarted " + head +
             "elapsed_ms=0.000000 had_engine=-1 pending_encodes=-1 source_running=-1 input_count=-1 "
             "output_count=-1 error_domain=none error_code=0",
         LogLevel::standard},
        {"countsAndState",
         CaptureTeardownStage::sourceStopFinished,
         CaptureTeardownDetails().withPendingFrames(2).withSourceRunning(false).withAttachments(0, 1),
         0.0125,
         "event=sourceStopFinished " + head +
             "elapsed_ms=12.500000 had_engine=-1 pending_encodes=2 source_running=0 input_count=0 "
             "output_count=1 error_domain=none error_code=0",
         LogLevel::standard},
        {"runningSource",
         CaptureTeardownStage::sourceStopStarted,
         CaptureTeardownDetails().withSourceRunning(true),
         1.5,
         "event=sourceStopStarted " + head +
             "elapsed_ms=1500.000000 had_engine=-1 pending_encodes=-1 source_running=1 input_count=-1 "
             "output_count=-1 error_domain=none error_code=0",
         LogLevel::standard},
        {"failure",
         CaptureTeardownStage::sourceStopFailed,
         CaptureTeardownDetails().withFailure(CaptureTeardownFailure(
             PlatformError(std::string(kScreenStreamErrorDomain), -3808, "The stream was already stopped."))),
         0.001,
         "event=sourceStopFailed " + head +
             "elapsed_ms=1.000000 had_engine=-1 pending_encodes=-1 source_running=-1 input_count=-1 "
             "output_count=-1 error_domain=Zelvornic.ScreenStream error_code=-3808",
         LogLevel::error},
        {"hadEngine",
         CaptureTeardownStage::cleanupRequested,
         CaptureTeardownDetails().withHadEngine(true),
         0,
         "event=cleanupRequested " + head +
             "elapsed_ms=0.000000 had_engine=1 pending_encodes=-1 source_running=-1 input_count=-1 "
             "output_count=-1 error_domain=none error_code=0",
         LogLevel::standard},
    };
    for (const auto& c : cases) {
        // A new fixture for each case gives an empty sink, so exactly one entry is expected.
        TeardownFixture f;
        // 100.0125 - 100.0 is not exactly 0.0125 in binary, but the error is far below the six
        // decimals that are printed.
        f.clock.set(100.0 + c.elapsedSeconds);
        f.log.record(c.stage, c.details);
        const auto entries = f.sink->entries();
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].message, c.line) << c.name;
        EXPECT_EQ(entries[0].level, c.level) << c.name;
        EXPECT_EQ(entries[0].category, "recorder-teardown") << c.name;
    }
}

// The time passed in, 99.0, lies one second before the start at 100.0. A plain subtraction would
// print -1000 ms; the line must show zero instead.
TEST(CaptureTeardownLog, ElapsedTimeNeverGoesNegative) {
    TeardownFixture f;
    EXPECT_NE(f.log.line(CaptureTeardownStage::engineStopFinished, {}, 99.0).find(" elapsed_ms=0.000000 "),
              std::string::npos);
}

TEST(CaptureTeardownLog, ACommaDecimalLocaleDoesNotChangeTheLine) {
    TeardownFixture f;
    // Taken before the locale changes, so it is the reference for the second call. 100.25 - 100 is
    // exactly 0.25 s, which prints as 250 ms.
    const auto expected = f.log.line(CaptureTeardownStage::outputDetached, {}, 100.25);
    ASSERT_NE(expected.find(" elapsed_ms=250.000000 "), std::string::npos);
    CommaDecimalLocale locale;
    // The check above has already run by then; only the comparison under the other locale is
    // skipped.
    if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Proves that the switch took effect. Otherwise the comparison below would pass without having
    // tested anything.
    ASSERT_EQ(std::to_string(0.5), "0,500000"); // printf's %f would write a comma here
    EXPECT_EQ(f.log.line(CaptureTeardownStage::outputDetached, {}, 100.25), expected);
}

// Follows one controller cleanup through five records. The clock moves 4 ms before each of the
// last four, so the first line shows 0 ms, the second 4 ms and the fifth 16 ms.
TEST(CaptureTeardownLog, ControllerCleanupWithoutAnEngine) {
    auto sink = std::make_shared<MemoryLogSink>();
    ManualClock clock(5.0);
    const auto log = CaptureTeardownLog::begin(CaptureBackend::screenCaptureKit, CaptureTeardownScope::controller,
                                               Logger(sink, "recorder-teardown"), clock);
    // begin reads the start time from the clock itself, unlike the fixture, which passes it in.
    EXPECT_EQ(log.startedAt, 5.0);
    // A second begin with the same arguments at the same clock reading must still get another id,
    // so the id cannot be derived from either.
    EXPECT_NE(log.operation, CaptureTeardownLog::begin(CaptureBackend::screenCaptureKit,
                                                       CaptureTeardownScope::controller,
                                                       Logger(sink, "recorder-teardown"), clock)
                                 .operation);
    log.record(CaptureTeardownStage::cleanupRequested, CaptureTeardownDetails().withHadEngine(false));
    for (auto stage : {CaptureTeardownStage::waitingForStart, CaptureTeardownStage::startSettled,
                       CaptureTeardownStage::waitingForPreviousCleanup, CaptureTeardownStage::cleanupFinished}) {
        clock.advance(0.004);
        log.record(stage);
    }
    // had_engine is 0 on the first line and -1 again on the second: details belong to a single
    // record call and are not carried over to later stages.
    const std::vector<std::string> expected{
        "event=cleanupRequested scope=controller operation=" + log.operation.string() +
            " backend=screenCaptureKit elapsed_ms=0.000000 had_engine=0 pending_encodes=-1 source_running=-1 "
            "input_count=-1 output_count=-1 error_domain=none error_code=0",
        "event=waitingForStart scope=controller operation=" + log.operation.string() +
            " backend=screenCaptureKit elapsed_ms=4.000000 had_engine=-1 pending_encodes=-1 source_running=-1 "
            "input_count=-1 output_count=-1 error_domain=none error_code=0",
    };
    const auto lines = sink->messages("recorder-teardown");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    // The last line is checked only by its event and elapsed time, since the lines above already
    // fix the layout.
    EXPECT_EQ(lines[4].substr(0, lines[4].find(' ')), "event=cleanupFinished");
    EXPECT_NE(lines[4].find(" elapsed_ms=16.000000 "), std::string::npos);
}

// Each log has its own list of domains it writes out, and anything else becomes "other". The
// AVFoundation domain passes only in the lifecycle log, the encoder and POSIX domains only in the
// teardown log. Matching is exact, so the lower-case spelling and the empty domain are "other"
// too.
TEST(RecorderLogDomains, AllowLists) {
    struct Case {
        std::string domain;
        std::string teardown;
        std::string lifecycle;
    };
    const Case cases[] = {
        {"Zelvornic.ScreenStream", "Zelvornic.ScreenStream", "Zelvornic.ScreenStream"},
        {"Zelvornic.ScreenInput", "Zelvornic.ScreenInput", "Zelvornic.ScreenInput"},
        {"Zelvornic.AVFoundation", "other", "Zelvornic.AVFoundation"},
        {"Zelvornic.Capture", "other", "other"},
        {"Zelvornic.Encoder", "Zelvornic.Encoder", "other"},
        {"POSIXErrorDomain", "POSIXErrorDomain", "other"},
        {"ZelvorCore.CaptureError", "other", "other"},
        {"com.apple.ScreenCaptureKit.SCStreamErrorDomain", "other", "other"},
        {"zelvornic.screenstream", "other", "other"},
        {"", "other", "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(teardownLogDomain(c.domain), c.teardown) << c.domain;
        EXPECT_EQ(lifecycleLogDomain(c.domain), c.lifecycle) << c.domain;
    }
}

TEST(CaptureTeardownFailure, BridgesAnyError) {
    // A system_error in the generic category counts as a POSIX error. The two sides are built with
    // different messages and still compare equal, so the wording plays no part.
    EXPECT_EQ(CaptureTeardownFailure(std::system_error(EBUSY, std::generic_category())),
              CaptureTeardownFailure(ErrorInfo{kPosixErrorDomain, EBUSY, ""}));
    // The domain is already reduced to "other" when the failure is built, while the code, 107, is
    // kept.
    const CaptureTeardownFailure engine(
        CaptureFailure(std::string(kCaptureEngineErrorDomain), 107, CaptureFailure::Kind::sourceUnavailable, "m"));
    EXPECT_EQ(engine.domain, "other");
    EXPECT_EQ(engine.code, 107);
    // An exception_ptr is unwrapped like a direct exception. The code is 1, not the -12 passed to
    // status, so the status value does not reach the log through the code.
    const CaptureTeardownFailure thrown(std::make_exception_ptr(CaptureError::status("Encoder flush", -12)));
    EXPECT_EQ(thrown.domain, "other");
    EXPECT_EQ(thrown.code, 1);
    EXPECT_EQ(CaptureTeardownFailure(std::runtime_error("x")).domain, "other");
}

namespace {

// A baseline entry with attempt 0, no failure, no delay and no display, which a test then changes
// field by field. The values are positional, so they must follow the order of the struct's fields.
CaptureLifecycleEntry entry(std::string event, std::string reason) {
    return CaptureLifecycleEntry{std::move(event), kOperation, 0, std::move(reason), std::nullopt, 0,
                                 std::nullopt, CaptureBackend::screenCaptureKit};
}

} // namespace

// Without a failure this log prints error_domain=other and code 0, where the teardown log prints
// "none". A missing display id prints as 0.
TEST(CaptureLifecycleLog, LinesByteForByte) {
    auto retry = entry("retry_scheduled", "transient");
    retry.attempt = 3;
    retry.delaySeconds = 30;
    // The largest 32-bit unsigned value; a detour through a signed 32-bit integer would print -1.
    retry.selectedDisplayID = 4'294'967'295u;

    auto stopped = entry("stopped", "sourceUnavailable");
    stopped.attempt = 1;
    stopped.failure = CaptureFailure(std::string(kScreenStreamErrorDomain), -3815,
                                     CaptureFailure::Kind::sourceUnavailable, "The display is gone.");
    stopped.selectedDisplayID = 69;
    stopped.backend = CaptureBackend::avFoundation;

    // A domain outside the lifecycle list prints as "other", but its code 107 stays, which sets
    // the line apart from one without a failure.
    auto engineStop = entry("stopped", "sourceUnavailable");
    engineStop.failure = CaptureFailure(std::string(kCaptureEngineErrorDomain), 107,
                                        CaptureFailure::Kind::sourceUnavailable, "m");

    // The counterpart of the previous entry: this domain is on the lifecycle list and is written
    // out as it is.
    auto inputStop = entry("stopped", "unclassifiedStop");
    inputStop.failure = CaptureFailure(std::string(kAVScreenSourceErrorDomain), 2,
                                       CaptureFailure::Kind::unclassifiedStop, "m");

    // A delay that is not a whole number, so the digits after the separator matter as well: 2.5
    // prints as 2.500000.
    auto fractional = entry("retry_scheduled", "transient");
    fractional.delaySeconds = 2.5;

    const std::string g = " generation=" + kOperationText;
    const struct {
        CaptureLifecycleEntry entry;
        std::string line;
    } cases[] = {
        {entry("first_frame", "source_available"),
         "event=first_frame" + g +
             " attempt=0 reason=source_available error_domain=other error_code=0 delay_seconds=0.000000 "
             "source_display_id=0 capture_backend=screenCaptureKit"},
        {retry, "event=retry_scheduled" + g +
                    " attempt=3 reason=transient error_domain=other error_code=0 delay_seconds=30.000000 "
                    "source_display_id=4294967295 capture_backend=screenCaptureKit"},
        {stopped, "event=stopped" + g +
                      " attempt=1 reason=sourceUnavailable error_domain=Zelvornic.ScreenStream error_code=-3815 "
                      "delay_seconds=0.000000 source_display_id=69 capture_backend=avFoundation"},
        {engineStop, "event=stopped" + g +
                         " attempt=0 reason=sourceUnavailable error_domain=other error_code=107 "
                         "delay_seconds=0.000000 source_display_id=0 capture_backend=screenCaptureKit"},
        {inputStop, "event=stopped" + g +
                        " attempt=0 reason=unclassifiedStop error_domain=Zelvornic.AVFoundation error_code=2 "
                        "delay_seconds=0.000000 source_display_id=0 capture_backend=screenCaptureKit"},
        {fractional, "event=retry_scheduled" + g +
                         " attempt=0 reason=transient error_domain=other error_code=0 delay_seconds=2.500000 "
                         "source_display_id=0 capture_backend=screenCaptureKit"},
    };

    auto sink = std::make_shared<MemoryLogSink>();
    const CaptureLifecycleLog log(Logger(sink, "recorder-lifecycle"));
    for (const auto& c : cases) log.record(c.entry);
    {
        // Repeats the same records under the other locale and restores the old one at the end of
        // the block. If the locale is not installed, this pass just repeats the first.
        CommaDecimalLocale locale;
        for (const auto& c : cases) log.record(c.entry);
    }
    const auto entries = sink->entries();
    const std::size_t count = std::size(cases);
    ASSERT_EQ(entries.size(), 2 * count);
    // Entries come in two rounds of the same cases, so the remainder finds the expected line: with
    // six cases, entry 6 is compared with case 0 again.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].message, cases[i % count].line) << i;
        EXPECT_EQ(entries[i].level, LogLevel::info);
        EXPECT_EQ(entries[i].category, "recorder-lifecycle");
    }
}
