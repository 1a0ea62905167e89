/*
 * Pins down how reliability events become telemetry records and how those records are batched into
 * a JSON upload body. A record is built from an event and an optional duration; its constructor
 * splits the event's raw value and decides whether the duration survives. Batches hold such
 * records beside build and system fields, and uploadBody yields the encoded text only within the
 * count and size limits. Table-driven cases cover durations and build number parsing, while the
 * batch tests start from a fresh sample that each may alter freely.
 */
#include "Support/CaseNames.hpp"

#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace zelvor::testing {
namespace {

using Event = NativeReliabilityEvent;

// The split falls at the dot, not at an underscore: "capture.not_ready" gives "capture" and
// "not_ready", and both halves may contain underscores themselves.
TEST(NativeReliabilityEvent, SplitsItsRawValueIntoNameAndOutcome) {
    const NativeTelemetryRecord record(Event::captureNotReady, std::nullopt);
    EXPECT_EQ(record.name, "capture");
    EXPECT_EQ(record.outcome, "not_ready");
    EXPECT_EQ(rawValue(Event::recordingStatePermissionRequired), "recording_state.permission_required");
    EXPECT_EQ(rawValue(Event::updateInstallFailed), "update_install.failed");
}

TEST(NativeReliabilityEvent, OnlyTimedEventNamesPermitADuration) {
    int timed = 0;
    // Casting the index to an event relies on the enumerators running from zero without gaps, in
    // the same order as the names table.
    for (std::size_t i = 0; i < RawValues<Event>::names.size(); ++i) {
        const auto event = static_cast<Event>(i);
        const std::string_view name = eventName(event);
        const bool expected = name == "capture" || name == "review_submit" || name == "report_upload" ||
                              name == "update_check" || name == "update_download";
        EXPECT_EQ(permitsDuration(event), expected) << rawValue(event);
        timed += expected;
    }
    // The total guards the number of outcomes under the five timed names, so adding or removing
    // one of those outcomes means updating it.
    EXPECT_EQ(timed, 15);
}

struct DurationCase {
    const char* description;
    Event event;
    std::optional<double> given;
    std::optional<double> kept;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the row's
// description.
std::ostream& operator<<(std::ostream& out, const DurationCase& row) { return out << row.description; }

class RecordDurations : public ::testing::TestWithParam<DurationCase> {};

// Comparing optionals also tells a dropped duration from a kept zero: an empty optional never
// equals one holding 0.0.
TEST_P(RecordDurations, AreKeptOnlyWithinTheRules) {
    EXPECT_EQ(NativeTelemetryRecord(GetParam().event, GetParam().given).durationMs, GetParam().kept);
}

// Each rejected row breaks one rule only. Out-of-range values use timed events, and untimed events
// get 12.0, which is within range. The upper bound is inclusive: 600000.0 stays and 600000.5 goes.
// Descriptions become test names, so they must stay distinct after conversion.
INSTANTIATE_TEST_SUITE_P(
    NativeTelemetryRecord, RecordDurations,
    ::testing::Values(
        DurationCase{"ten minutes is sent", Event::captureSaved, 600'000.0, 600'000.0},
        DurationCase{"a fraction is kept", Event::reportUploadComplete, 1'234.5, 1'234.5},
        DurationCase{"zero is sent", Event::updateCheckCurrent, 0.0, 0.0},
        DurationCase{"half a millisecond past ten minutes is dropped", Event::captureSaved, 600'000.5, std::nullopt},
        DurationCase{"a negative duration is dropped", Event::reviewSubmitFailed, -1.0, std::nullopt},
        DurationCase{"an infinite duration is dropped", Event::updateDownloadComplete,
                     std::numeric_limits<double>::infinity(), std::nullopt},
        DurationCase{"NaN is dropped", Event::captureFailed, std::nan(""), std::nullopt},
        DurationCase{"a launch carries none", Event::launchStarted, 12.0, std::nullopt},
        DurationCase{"a recording state carries none", Event::recordingStateRecovered, 12.0, std::nullopt},
        DurationCase{"an update install carries none", Event::updateInstallScheduled, 12.0, std::nullopt},
        DurationCase{"no duration given", Event::captureSaved, std::nullopt, std::nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.description); });

NativeTelemetryBatch sampleBatch() {
    return NativeTelemetryBatch{1, 42, 6, "x86_64",
                                {NativeTelemetryRecord(Event::captureNotReady, 3.0),
                                 NativeTelemetryRecord(Event::captureSaved, 1'500.25),
                                 NativeTelemetryRecord(Event::reviewSubmitSubmitted, 2'000.0)}};
}

// Key order and the absence of spaces are part of the expected text. Whole durations keep their
// fraction, so 3.0 is written as 3.0 and not 3.
TEST(NativeTelemetryBatch, IsCompactJsonInDeclarationOrderWithFractionalDurations) {
    EXPECT_EQ(sampleBatch().encoded(),
              R"({"v":1,"build":42,"osMajor":6,"architecture":"x86_64","events":[)"
              R"({"name":"capture","outcome":"not_ready","durationMs":3.0},)"
              R"({"name":"capture","outcome":"saved","durationMs":1500.25},)"
              R"({"name":"review_submit","outcome":"submitted","durationMs":2000.0}]})");
    NativeTelemetryBatch untimed = sampleBatch();
    // The record discards the 5.0 because a launch is untimed, and the encoder then leaves the key
    // out instead of writing null.
    untimed.events = {NativeTelemetryRecord(Event::launchStarted, 5.0)};
    EXPECT_EQ(untimed.encoded().find("durationMs"), std::string::npos);
}

// A batch of `events` records whose body is exactly `bytes` long, padded through the architecture.
NativeTelemetryBatch batchOfSize(std::size_t events, std::size_t bytes) {
    NativeTelemetryBatch batch = sampleBatch();
    batch.events.assign(events, NativeTelemetryRecord(Event::launchStarted, std::nullopt));
    batch.architecture.clear();
    // Each added 'a' needs no JSON escaping and so lengthens the body by exactly one byte. The
    // requested size must not be below the unpadded size, or the unsigned subtraction wraps around
    // to a huge count.
    batch.architecture.append(bytes - batch.encoded().size(), 'a');
    return batch;
}

TEST(NativeTelemetryBatch, IsUploadedOnlyWithOneToTwentyEventsInAtMost8192Bytes) {
    EXPECT_EQ(batchOfSize(1, 200).uploadBody(), batchOfSize(1, 200).encoded());
    EXPECT_TRUE(batchOfSize(20, 8'192).uploadBody());
    EXPECT_FALSE(batchOfSize(20, 8'193).uploadBody());
    // At 2000 bytes the size limit is far off, so only the twenty-first event can cause the
    // refusal.
    EXPECT_FALSE(batchOfSize(21, 2'000).uploadBody());
    NativeTelemetryBatch empty = sampleBatch();
    empty.events.clear();
    EXPECT_FALSE(empty.uploadBody());
}

struct BuildCase {
    const char* description;
    std::optional<std::string_view> text;
    std::int64_t build;
};

std::ostream& operator<<(std::ostream& out, const BuildCase& row) { return out << row.description; }

class BuildNumbers : public ::testing::TestWithParam<BuildCase> {};

// Text that is not entirely a number gives 0 and not a partial result: "4.2" does not become 4.
TEST_P(BuildNumbers, AreWholeDecimalNumbers) {
    EXPECT_EQ(NativeTelemetryBatch::parseBuild(GetParam().text), GetParam().build);
}

// One optional sign is accepted, but surrounding space is not. 9223372036854775808 is one more
// than INT64_MAX and gives 0, without clamping or wrapping.
INSTANTIATE_TEST_SUITE_P(NativeTelemetryBatch, BuildNumbers,
                         ::testing::Values(BuildCase{"42", "42", 42}, BuildCase{"plus 42", "+42", 42},
                                           BuildCase{"minus 3", "-3", -3}, BuildCase{"4.2", "4.2", 0},
                                           BuildCase{"an empty text", "", 0},
                                           BuildCase{"a missing value", std::nullopt, 0},
                                           BuildCase{"two signs", "+-3", 0}, BuildCase{"a sign alone", "+", 0},
                                           BuildCase{"spaces", " 42", 0},
                                           BuildCase{"beyond 64 bits", "9223372036854775808", 0},
                                           BuildCase{"the largest", "9223372036854775807", INT64_MAX}),
                         [](const auto& info) { return test::identifierFrom(info.param.description); });

// Zero is also what parseBuild returns for missing or malformed text, so a real build number has
// to be positive.
TEST(NativeTelemetryBatch, ThisBuildHasANumber) { EXPECT_GT(NativeTelemetryBatch::currentBuild(), 0); }

} // namespace
} // namespace zelvor::testing
