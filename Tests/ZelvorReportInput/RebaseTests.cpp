/*
 * Checks the two functions that move a capture's time-based data onto the clock of a selected
 * interval: rebasedGaps and rebasedDiagnostics. Gaps are clipped to the interval and shifted so
 * that its start becomes 0. For diagnostics, the last sample at or before the start becomes the
 * state at 0, and the changes inside the interval follow. Both functions check their whole input
 * before narrowing it, so malformed data outside the interval is refused as well. Tables cover the
 * interval's edges, and single tests cover kept keys, limits and bad input.
 */
#include "ReportInputTestSupport.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace zelvor::testing {
namespace {

Json gap(double start, double end) { return Json{{"startSeconds", start}, {"endSeconds", end}, {"reason", "r"}}; }

// Reduces gaps to pairs of start and end, in order, so that a whole result can be compared at
// once. at() throws if a time is missing, which fails the test.
std::vector<std::pair<double, double>> gapTimes(const Json& gaps) {
    std::vector<std::pair<double, double>> times;
    for (const Json& g : gaps) times.emplace_back(g.at("startSeconds").get<double>(), g.at("endSeconds").get<double>());
    return times;
}

struct GapCase {
    const char* name;
    Json gap;
    std::optional<std::pair<double, double>> rebased; // none: dropped
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

// Each case holds a single gap, so an empty result can only mean that this gap was dropped.
class GapTable : public ::testing::TestWithParam<GapCase> {};

// Interval [10, 20].
TEST_P(GapTable, ClipsAndShiftsToTheInterval) {
    const GapCase& c = GetParam();
    const Json gaps = Json::array({c.gap});
    const Json result = Preparation::rebasedGaps(&gaps, 10, 20);
    if (!c.rebased) {
        EXPECT_TRUE(result.empty());
        return;
    }
    ASSERT_EQ(result.size(), 1u);
    // Exact comparison is fine here: the times in the table are whole numbers, which doubles
    // subtract without rounding.
    EXPECT_EQ(gapTimes(result).front(), *c.rebased);
}

// A gap from 5 to 12 is cut to 10 to 12 and shifted to 0 to 2. One that merely touches an edge,
// such as 5 to 10, shares no time with the interval and is dropped, yet a gap of zero length
// inside it is kept. The last case shows that integer times are accepted and that a gap needs no
// reason.
INSTANTIATE_TEST_SUITE_P(Rebase, GapTable,
                         ::testing::Values(GapCase{"OverlapsTheStart", gap(5, 12), std::pair{0.0, 2.0}},
                                           GapCase{"OverlapsTheEnd", gap(12, 25), std::pair{2.0, 10.0}},
                                           GapCase{"CoversTheInterval", gap(5, 25), std::pair{0.0, 10.0}},
                                           GapCase{"Inside", gap(12, 15), std::pair{2.0, 5.0}},
                                           GapCase{"ZeroLengthInside", gap(15, 15), std::pair{5.0, 5.0}},
                                           GapCase{"TouchesTheStart", gap(5, 10), std::nullopt},
                                           GapCase{"TouchesTheEnd", gap(20, 25), std::nullopt},
                                           GapCase{"IntegerTimes", Json{{"startSeconds", 11}, {"endSeconds", 13}},
                                                   std::pair{1.0, 3.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The middle gap lies outside and disappears without disturbing the order of the others. The last
// one, 18 to 30, is cut at 20 and becomes 8 to 10.
TEST(Rebase, GapsKeepTheirOtherKeysAndOrder) {
    Json first = gap(12, 13);
    first["reason"] = "Screen capture dropped a frame.";
    first["extra"] = Json{{"nested", true}};
    const Json gaps = Json::array({first, gap(1, 2), gap(18, 30)});
    const Json result = Preparation::rebasedGaps(&gaps, 10, 20);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].at("reason"), "Screen capture dropped a frame.");
    EXPECT_EQ(result[0].at("extra"), (Json{{"nested", true}}));
    EXPECT_EQ(result[1].at("reason"), "r");
    EXPECT_EQ(gapTimes(result), (std::vector<std::pair<double, double>>{{2.0, 3.0}, {8.0, 10.0}}));
}

TEST(Rebase, AbsentOrEmptyGapsGiveAnEmptyArray) {
    // A null pointer stands for a manifest without the key and gives an empty array. A pointer to
    // a JSON null is a different matter and is refused in the next test.
    EXPECT_EQ(Preparation::rebasedGaps(nullptr, 0, 1), Json::array());
    const Json empty = Json::array();
    EXPECT_EQ(Preparation::rebasedGaps(&empty, 0, 1), Json::array());
}

TEST(Rebase, MalformedGapsAreRefused) {
    Json many = Json::array();
    // The gaps start at 100, far beyond the interval that ends at 20, so all of them would be
    // dropped. Being refused nevertheless shows that the limit of 128 applies to the input, not to
    // what is left of it.
    for (int i = 0; i < 129; ++i) many.push_back(gap(100 + i, 100.5 + i));
    Json tooLargeInteger = gap(12, 13);
    // This is 2^53 + 1, the first positive integer that a double cannot represent. Converting it
    // would silently change the time, so it is refused.
    tooLargeInteger["endSeconds"] = std::uint64_t{9007199254740993ULL};
    const std::vector<std::pair<const char*, Json>> cases = {
        {"null", Json(nullptr)},
        {"string", Json("gaps")},
        {"number", Json(3)},
        {"object", Json::object()},
        {"array holding a number", Json::array({gap(12, 13), 4})},
        {"129 gaps far outside", many},
        {"start after end", Json::array({gap(14, 13)})},
        {"negative start", Json::array({gap(-1, 13)})},
        {"missing end", Json::array({Json{{"startSeconds", 12}}})},
        {"string time", Json::array({Json{{"startSeconds", "12"}, {"endSeconds", 13}}})},
        {"integer a double cannot hold", Json::array({tooLargeInteger})},
    };
    for (const auto& [name, gaps] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::rebasedGaps(&gaps, 10, 20); }), ReviewKind::invalidRecording);
    }
    // One gap fewer makes 128, which is accepted; the result is empty because they still lie
    // outside the interval.
    many.erase(many.begin());
    EXPECT_TRUE(Preparation::rebasedGaps(&many, 10, 20).empty()) << "128 gaps are accepted";
}

// --- diagnostics ---

Json sample(double at) { return Json{{"atSeconds", at}, {"status", "satisfied"}}; }

// Builds one diagnostics channel. The samples are not checked or sorted here, so tests can also
// use it for input that must be refused.
Json channel(std::vector<Json> samples, bool truncated = false) {
    return Json{{"historyTruncated", truncated}, {"samples", Json(std::move(samples))}};
}

// Valid diagnostics need both channels, so a test that is about one of them passes a minimal other
// one with a single sample at 0. unknownKey and futureKey play the part of keys that the rebasing
// does not know and has to carry over.
Json diagnostics(Json network, Json system) {
    return Json{{"v", 1},
                {"timeReference", "clip"},
                {"environment", {{"osVersion", "6.1.0"}, {"unknownKey", 7}}},
                {"networkPath", std::move(network)},
                {"systemState", std::move(system)},
                {"futureKey", "kept"}};
}

std::vector<double> sampleTimes(const Json& channelJson) {
    std::vector<double> times;
    for (const Json& s : channelJson.at("samples")) times.push_back(s.at("atSeconds").get<double>());
    return times;
}

struct ChannelCase {
    const char* name;
    std::vector<double> input;
    double start;
    double end;
    std::vector<double> keptOriginals; // the original times of the samples kept, in order
    std::vector<double> rebased;
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class ChannelTable : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTable, StateAtTheStartThenTheChangesInside) {
    const ChannelCase& c = GetParam();
    std::vector<Json> samples;
    for (double t : c.input) {
        Json s = sample(t);
        // The rebased times alone do not tell which sample became the state at 0. The extra key
        // travels along unchanged and identifies it.
        s["original"] = t;
        samples.push_back(s);
    }
    const Json result =
        Preparation::rebasedDiagnostics(diagnostics(channel(samples), channel({sample(0)})), c.start, c.end);
    const Json& network = result.at("networkPath");
    EXPECT_EQ(sampleTimes(network), c.rebased);
    std::vector<double> originals;
    for (const Json& s : network.at("samples")) originals.push_back(s.at("original").get<double>());
    EXPECT_EQ(originals, c.keptOriginals);
}

// For the interval from 5 to 20, the samples at 0, 3 and 12 give the one at 3 as the state in
// force at the start, moved to 0, and 12 becomes 7. A sample exactly at the start is itself that
// state and replaces the earlier ones; one exactly at the end is dropped. However late the
// interval begins, one sample always remains, since the first is at 0.
INSTANTIATE_TEST_SUITE_P(
    Rebase, ChannelTable,
    ::testing::Values(ChannelCase{"ChangesBeforeInsideAndAfter", {0, 3, 8, 12, 25}, 8, 20, {8, 12}, {0, 4}},
                      ChannelCase{"StartBetweenSamples", {0, 3, 12}, 5, 20, {3, 12}, {0, 7}},
                      ChannelCase{"IntervalFromZero", {0, 3, 8}, 0, 20, {0, 3, 8}, {0, 3, 8}},
                      ChannelCase{"SampleExactlyAtTheEndIsDropped", {0, 3, 20}, 0, 20, {0, 3}, {0, 3}},
                      ChannelCase{"SampleExactlyAtTheStartIsTheState", {0, 3, 10, 11}, 10, 20, {10, 11}, {0, 1}},
                      ChannelCase{"OnlyTheFirstSample", {0}, 30, 40, {0}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rebase, ObservedTimesMoveWithTheInterval) {
    Json first = sample(0);
    first["observedAtSeconds"] = -1.0;
    Json atStart = sample(4);
    // The state at the start of the interval is the sample from second 4. Its atSeconds becomes 0,
    // but its observation time is shifted without being clamped: 4 - 6 = -2.
    atStart["observedAtSeconds"] = 6.0 - 2.0; // observed 2 s before the interval's start
    Json inside = sample(9);
    inside["observedAtSeconds"] = 9.0;
    Json nullObserved = sample(10);
    nullObserved["observedAtSeconds"] = nullptr;
    const Json result = Preparation::rebasedDiagnostics(
        diagnostics(channel({first, atStart, inside, nullObserved}), channel({sample(0)})), 6, 20);
    const Json& samples = result.at("networkPath").at("samples");
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].at("observedAtSeconds").get<double>(), -2.0);
    EXPECT_EQ(samples[1].at("observedAtSeconds").get<double>(), 3.0);
    // A null observation time is valid and stays null; it is neither shifted nor removed.
    EXPECT_TRUE(samples[2].at("observedAtSeconds").is_null());
}

// The sample at 5 becomes the state at 10 and the one at 0 is dropped, but historyTruncated keeps
// the value from the input in both channels, false in one and true in the other.
TEST(Rebase, EverythingElseStaysAsItWas) {
    Json network = channel({sample(0), sample(5)}, false);
    network["extra"] = "kept";
    Json systemSample = Json{{"atSeconds", 0}, {"lowPowerMode", true}, {"thermalState", "serious"}};
    const Json input = diagnostics(network, channel({systemSample}, true));
    const Json result = Preparation::rebasedDiagnostics(input, 10, 20);
    EXPECT_EQ(result.at("environment"), input.at("environment"));
    EXPECT_EQ(result.at("futureKey"), "kept");
    EXPECT_EQ(result.at("v"), 1);
    EXPECT_EQ(result.at("timeReference"), "clip");
    EXPECT_EQ(result.at("networkPath").at("extra"), "kept");
    EXPECT_EQ(result.at("networkPath").at("historyTruncated"), false) << "dropping earlier samples truncates nothing";
    EXPECT_EQ(result.at("systemState").at("historyTruncated"), true);
    const Json& system = result.at("systemState").at("samples").at(0);
    EXPECT_EQ(system.at("lowPowerMode"), true);
    EXPECT_EQ(system.at("thermalState"), "serious");
    EXPECT_EQ(result.at("networkPath").at("samples").at(0).at("status"), "satisfied");
}

TEST(Rebase, MalformedDiagnosticsAreRefused) {
    const Json good = diagnostics(channel({sample(0), sample(5)}), channel({sample(0)}));
    std::vector<Json> manySamples;
    for (int i = 0; i < 129; ++i) manySamples.push_back(sample(i));
    Json observedLate = sample(3);
    observedLate["observedAtSeconds"] = 4.0;

    std::vector<std::pair<const char*, Json>> cases;
    // Each case starts from a copy of the valid document and breaks one thing, so a refusal can be
    // put down to that change.
    auto with = [&](const char* name, auto change) {
        Json copy = good;
        change(copy);
        cases.emplace_back(name, copy);
    };
    with("version 2", [](Json& d) { d["v"] = 2; });
    // The number's type counts as well as its value: a floating-point 1.0 is not accepted for the
    // integer 1.
    with("version as a double", [](Json& d) { d["v"] = 1.0; });
    with("no version", [](Json& d) { d.erase("v"); });
    with("another time reference", [](Json& d) { d["timeReference"] = "host"; });
    with("no system state", [](Json& d) { d.erase("systemState"); });
    with("network path not an object", [](Json& d) { d["networkPath"] = Json::array(); });
    with("empty samples", [](Json& d) { d["networkPath"]["samples"] = Json::array(); });
    with("no samples", [](Json& d) { d["systemState"].erase("samples"); });
    with("129 samples", [&](Json& d) { d["networkPath"] = channel(manySamples); });
    with("first sample not at 0", [](Json& d) { d["networkPath"] = channel({sample(0.5), sample(5)}); });
    // Times must strictly increase, so a repeated time is refused just like a step backwards.
    with("two samples at the same time", [](Json& d) {
        d["networkPath"] = channel({sample(0), sample(3), sample(3)});
    });
    with("samples out of order", [](Json& d) { d["networkPath"] = channel({sample(0), sample(30), sample(3)}); });
    // The sample begins at 3 but claims to have been observed at 4. An observation time may equal
    // its sample's time or precede it, not follow it.
    with("observed after it began", [&](Json& d) { d["systemState"] = channel({sample(0), observedLate}); });
    with("sample not an object", [](Json& d) { d["networkPath"]["samples"].push_back(5); });
    with("time not a number", [](Json& d) { d["networkPath"]["samples"][1]["atSeconds"] = "5"; });
    with("no time", [](Json& d) { d["networkPath"]["samples"][1].erase("atSeconds"); });
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::rebasedDiagnostics(value, 1, 2); }), ReviewKind::invalidRecording);
    }
    // Samples after the interval are checked too.
    Json lateBad = good;
    // The faulty order, 50 before 40, lies wholly after the interval from 1 to 2.
    lateBad["networkPath"] = channel({sample(0), sample(50), sample(40)});
    EXPECT_EQ(reviewErrorOf([&] { Preparation::rebasedDiagnostics(lateBad, 1, 2); }), ReviewKind::invalidRecording);
    // The samples sit at 0 to 127, the largest number accepted. For the interval from 100 to 110
    // the one at 100 is the state at the start and those from 101 to 109 follow, which makes 10;
    // the one at 110 falls on the end and is dropped.
    std::vector<Json> exactly128(manySamples.begin(), manySamples.begin() + 128);
    Json full = good;
    full["networkPath"] = channel(exactly128);
    EXPECT_EQ(Preparation::rebasedDiagnostics(full, 100, 110).at("networkPath").at("samples").size(), 10u);
}

} // namespace
} // namespace zelvor::testing
